// Times get_cards_2 (b) against the step-by-step reference (a) and against the floor (c): decoding
// the page and encoding the same card files, nothing else. Every measurement runs in its own child
// process so that its peak resident memory is its own.
//
//   get_cards_bench table [--reps N] [--samples DIR] [--no-600] [--keep-pages DIR (only write the pages)]
//   get_cards_bench measure literal|product|floor PAGE REPS    (used by `table`)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/reference/cv_files.hpp"

#include "core/get_cards.hpp"
#include "core/image_header.hpp"
#include "core/reference/get_cards_literal.hpp"
#include "core/tests/page_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kartello::core;

namespace {

// Peak resident memory of this process image (VmHWM); unlike ru_maxrss it does not carry the
// parent's peak over fork and exec.
long peak_rss_kb() {
    // Returns 0 when /proc is unavailable, or when no VmHWM line is present.
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // strtol skips the whitespace after the colon and stops at " kB", so the value is already
        // in kilobytes.
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kb;
}

// steady_clock is monotonic, so only differences between two calls are meaningful.
double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int measure(const std::string& mode, const std::string& page, int reps) {
    // Taken before any work, so that the parent can report net memory as peak minus this figure.
    const long baseline_kb = peak_rss_kb();
    // Every repetition writes its cards under the same names in this directory, overwriting the
    // previous repetition's files.
    testing::TempDir out;
    std::ostringstream log;
    std::vector<cv::Mat> cards;
    std::vector<std::string> names;
    if (mode == "floor") {
        // The card images the product writes for this page, decoded once, untimed. Running the
        // product first also leaves the floor with the product's allocator settings, so both
        // decode into memory the same way.
        for (const auto& r : get_cards_2(page, 1, 20, "front", out.path().string(), log)) {
            cards.push_back(kartello::cvfiles::imread(out.file(r.name), kartello::cvfiles::IMREAD_COLOR));
            names.push_back(r.name);
        }
    }
    // With reps of 0 the loop never runs, and the output is 1e300 ms with a count of 0.
    double best = 1e300;
    std::size_t count = 0;
    for (int i = 0; i < reps; ++i) {
        const double start = now_ms();
        if (mode == "literal") {
            count = reference::get_cards_literal(page, 1, 20, "front", out.path().string(), log).size();
        } else if (mode == "product") {
            count = get_cards_2(page, 1, 20, "front", out.path().string(), log).size();
        } else if (mode == "floor") {
            const cv::Mat decoded = kartello::cvfiles::imread(page, kartello::cvfiles::IMREAD_COLOR);
            for (std::size_t c = 0; c < cards.size(); ++c) kartello::cvfiles::imwrite(out.file(names[c]), cards[c]);
            // A failed decode adds 1000 to the count, so it shows in the table as a card-count
            // mismatch. The decoded image is also used, rather than merely produced.
            count = cards.size() + (decoded.empty() ? 1000 : 0);
        } else {
            std::cerr << "unknown mode " << mode << "\n";
            return 2;
        }
        // Keeps the fastest repetition. For literal and product the count is the one from the last
        // run.
        best = std::min(best, now_ms() - start);
    }
    // One line, "ms peak_kb baseline_kb cards", which run_child parses in the same order.
    std::cout << best << " " << peak_rss_kb() << " " << baseline_kb << " " << count << "\n";
    return 0;
}

// All fields stay zero when the pipe fails, or when the child prints nothing parsable.
struct Measurement {
    double ms = 0;
    long rss_kb = 0;
    long baseline_kb = 0;
    long cards = 0;
};

// Runs this same binary as `measure MODE PAGE REPS` in a fresh process, and reads back its one
// result line. Each measurement therefore starts from a clean heap and its own VmHWM.
Measurement run_child(const std::string& self, const std::string& mode, const std::string& page, int reps) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard output goes into the pipe, while the child's standard error stays on the
        // terminal.
        dup2(pipe_fd[1], STDOUT_FILENO);
        close(pipe_fd[0]);
        close(pipe_fd[1]);
        const std::string reps_text = std::to_string(reps);
        execl(self.c_str(), self.c_str(), "measure", mode.c_str(), page.c_str(), reps_text.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if exec fails. _exit skips the parent's copied stdio buffers and
        // destructors, and the parent then reads nothing.
        _exit(127);
    }
    // The parent must close its copy of the write end, or read never sees end-of-file.
    close(pipe_fd[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe_fd[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fd[0]);
    int status = 0;
    // Reaps the child; its exit status is not looked at.
    waitpid(pid, &status, 0);
    Measurement m;
    std::istringstream(text) >> m.ms >> m.rss_kb >> m.baseline_kb >> m.cards;
    return m;
}

// A letter page at `dpi` from a 150 dpi layout, scaled.
testing::PageSpec scaled(testing::PageSpec spec, int dpi) {
    // For example, 600 dpi gives f = 4, so a layout width of 1000 becomes 4000.
    const float f = dpi / 150.0f;
    spec.width = static_cast<int>(std::lround(spec.width * f));
    spec.height = static_cast<int>(std::lround(spec.height * f));
    for (auto& c : spec.cards) {
        // Only the centre and the size are scaled. The card's other field is kept as it is.
        c.centre *= f;
        c.size.width *= f;
        c.size.height *= f;
    }
    return spec;
}

// Builds the list of pages (the sorted sample JPEGs, then generated pages for each resolution),
// then measures each page in four child processes. With keep set, it only writes the generated
// pages and returns.
int table(const std::string& self, int reps, const std::string& samples, bool with_600, const std::string& keep) {
    testing::TempDir pages;
    std::vector<std::pair<std::string, std::string>> list;  // label, path
    if (!samples.empty() && fs::is_directory(samples)) {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(samples))
            if (e.path().extension() == ".jpg") found.push_back(e.path());
        std::sort(found.begin(), found.end());
        for (const auto& p : found) list.emplace_back("sample " + p.stem().string(), p.string());
    }
    std::vector<int> dpis = {300};
    if (with_600) dpis.push_back(600);
    for (int dpi : dpis) {
        const std::string tag = std::to_string(dpi) + "dpi ";
        testing::PageSpec blank = testing::four_cards(255);
        blank.cards.clear();
        testing::PageSpec unsettled = testing::four_cards(12, 4);
        unsettled.cards = {testing::card_at(400, 600, 0.5f), {{950, 420}, {240, 330}, 1.0f}};
        const std::pair<std::string, testing::PageSpec> specs[] = {
            {"white 4 cards", testing::four_cards(255)},
            {"dark 4 cards", testing::four_cards(14)},
            {"blank white", blank},
            {"dark never settles", unsettled},
        };
        for (const auto& [label, spec] : specs) {
            std::cerr << "generating " << tag << label << "\n";
            // The list size makes file names unique across resolutions. With two samples, the
            // first 300 dpi page is "300-2.jpg".
            const std::string name = std::to_string(dpi) + "-" + std::to_string(list.size()) + ".jpg";
            list.emplace_back(tag + label, testing::save_page(testing::render_page(scaled(spec, dpi)), pages, name));
            if (!keep.empty())
                fs::copy_file(list.back().second, fs::path(keep) / name, fs::copy_options::overwrite_existing);
        }
    }
    if (!keep.empty()) return 0;

    std::cout
        << "(a) step-by-step reference, (b) get_cards_2, (c) floor: decode the page + encode the same card files\n"
        << "times: best of " << reps << " for (b) and (c), one run for (a); memory: peak resident set of a\n"
        << "fresh process running (b) once, and the same minus the process's size before the call (net)\n\n";
    std::cout << std::left << std::setw(36) << "page" << std::right << std::setw(6) << "cards" << std::setw(10)
              << "(a) ms" << std::setw(9) << "(b) ms" << std::setw(9) << "(c) ms" << std::setw(7) << "b/c"
              << std::setw(8) << "a/b" << std::setw(9) << "page MB" << std::setw(9) << "peak MB" << std::setw(8)
              << "net MB" << std::setw(10) << "net/page"
              << "\n";
    for (const auto& [label, path] : list) {
        std::cerr << "measuring " << label << "\n";
        // The reference runs once. The product runs best-of-reps for time, plus once more in its
        // own process, so that its peak memory reflects a single call.
        const Measurement a = run_child(self, "literal", path, 1);
        const Measurement b = run_child(self, "product", path, reps);
        const Measurement b_once = run_child(self, "product", path, 1);
        const Measurement c = run_child(self, "floor", path, reps);
        const ImageSize size = read_image_header(path);
        // Raw page size at 3 bytes per pixel. A 2550 x 3300 page gives 25,245,000 bytes, about
        // 24.1 MB.
        const double page_mb = 3.0 * size.width * size.height / (1024.0 * 1024.0);
        const double peak_mb = b_once.rss_kb / 1024.0;
        // The net figure subtracts the process's peak from before the call, leaving what the call
        // itself added.
        const double net_mb = (b_once.rss_kb - b_once.baseline_kb) / 1024.0;
        std::cout << std::fixed << std::setprecision(1) << std::left << std::setw(36) << label << std::right
                  << std::setw(6) << b.cards << std::setw(10) << a.ms << std::setw(9) << b.ms << std::setw(9) << c.ms
                  << std::setprecision(2) << std::setw(7) << b.ms / c.ms << std::setprecision(1) << std::setw(8)
                  << a.ms / b.ms << std::setw(9) << page_mb << std::setw(9) << peak_mb << std::setw(8) << net_mb
                  << std::setprecision(2) << std::setw(10) << net_mb / page_mb
                  << (a.cards != b.cards ? "  (card counts differ!)" : "") << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Only the exact form `measure MODE PAGE REPS` reaches measure. stoi throws on a non-numeric
    // count.
    if (args.size() == 4 && args[0] == "measure") return measure(args[1], args[2], std::stoi(args[3]));
    if (!args.empty() && args[0] == "table") {
        int reps = 5;
        std::string samples = KARTELLO_SAMPLES_DIR;
        bool with_600 = true;
        std::string keep;
        // Unknown options are ignored, as is an option given without its value.
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--reps" && i + 1 < args.size()) reps = std::stoi(args[++i]);
            else if (args[i] == "--samples" && i + 1 < args.size()) samples = args[++i];
            else if (args[i] == "--no-600") with_600 = false;
            else if (args[i] == "--keep-pages" && i + 1 < args.size()) keep = args[++i];
        }
        // Children exec the resolved path of this very binary, so they run the same build as the
        // parent.
        const std::string self = fs::canonical("/proc/self/exe").string();
        return table(self, reps, samples, with_600, keep);
    }
    std::cerr << "usage: get_cards_bench table [--reps N] [--samples DIR] [--no-600]\n";
    return 2;
}
