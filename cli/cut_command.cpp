// Batch cutting: every page through the chosen card finder, pages spread over the processor cores.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/core.hpp>

#include "cli_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/get_cards.hpp"
#include "core/get_cards_precise.hpp"
#include "core/image_header.hpp"
#include "core/memory_budget.hpp"
#include "cut_options.hpp"
#include "platform/console.hpp"
#include "platform/system_info.hpp"
#include "platform/utf8_path.hpp"

namespace kartello::cli {

namespace {

struct PageResult {
    std::vector<core::CropData> cards;
    std::string diagnostics;  // what the finder printed
    std::string error;        // empty when the page was cut
};

PageResult cut_page(const std::string& page, const CutOptions& options, const std::string& prefix) {
    PageResult result;
    std::ostringstream diagnostics;
    try {
        const auto finder = options.finder == Finder::Precise ? core::get_cards_precise : core::get_cards_2;
        result.cards = finder(page, options.border ? 1 : 0, options.margin, prefix, options.out_dir, diagnostics);
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    result.diagnostics = diagnostics.str();
    // An unreadable page is answered with an empty list and one line; for a batch that is a failure.
    const std::string marker = "crop step error : ";
    if (result.error.empty()) {
        const auto at = result.diagnostics.find(marker);
        if (at != std::string::npos) {
            const auto end = result.diagnostics.find('\n', at);
            result.error = result.diagnostics.substr(at + marker.size(),
                                                     end == std::string::npos ? end : end - at - marker.size());
        }
    }
    return result;
}

// Pages run side by side only as far as memory allows: half of what the system has free, at most this much (so
// that a batch of 1200 dpi pages runs one or two at a time and the machine stays usable).
constexpr std::uint64_t max_cut_memory = 1280ull << 20;
constexpr std::uint64_t min_cut_memory = 256ull << 20;

// What cutting a page holds at its peak, from its header: the file, the page as 8-bit BGR, and the finders'
// masks and card images (about twice the page again, as measured on 300 and 600 dpi letter pages).
std::uint64_t page_cost(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size_on_disk = std::filesystem::file_size(platform::path_from_utf8(path), ec);
    const std::uint64_t file = ec ? 0 : size_on_disk;
    try {
        const core::ImageSize size = core::read_image_header(path);
        return file + std::uint64_t{size.width} * size.height * 3 * 3;
    } catch (const std::exception&) {
        return file;  // the finder refuses it at once
    }
}

class ProgressBar {
public:
    explicit ProgressBar(std::size_t total) : total_(total), enabled_(platform::standard_error_is_terminal()) {}
    void update(std::size_t done, std::size_t cards) {
        if (!enabled_) return;
        constexpr std::size_t width = 30;
        const std::size_t filled = total_ == 0 ? width : done * width / total_;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu pages, %zu cards", std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), done, total_, cards);
        std::fflush(stderr);
    }
    // Takes the bar off the screen (back to the line's start, erase the line) so the summary starts clean.
    void finish() {
        if (!enabled_) return;
        std::fputs("\r\x1b[2K", stderr);
        std::fflush(stderr);
    }

private:
    std::size_t total_;
    bool enabled_;
};

}  // namespace

int run_cut(const std::vector<std::string>& args) {
    CutOptions options;
    try {
        options = parse_cut_options(args);
    } catch (const std::invalid_argument& e) {
        std::cerr << "kartello-cli cut: " << e.what() << "\n(see kartello-cli --help)\n";
        return 2;
    }
    if (options.help) {
        std::cout << usage_text();
        return 0;
    }
    std::error_code ec;
    const std::filesystem::path out_dir = platform::path_from_utf8(options.out_dir);
    std::filesystem::create_directories(out_dir, ec);
    if (ec || !std::filesystem::is_directory(out_dir)) {
        std::cerr << "kartello-cli cut: cannot make the folder " << options.out_dir << ": "
                  << (ec ? ec.message() : "a file of that name is in the way") << '\n';
        return 2;
    }

    const auto started = std::chrono::steady_clock::now();
    const auto prefixes = page_prefixes(options.pages, options.prefix);
    const std::size_t count = options.pages.size();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(cores, count);
    // Pages run side by side; OpenCV's own threads share out what cores remain.
    cv::setNumThreads(static_cast<int>(std::max<std::size_t>(1, cores / workers)));

    const std::uint64_t free_memory = platform::available_memory_bytes();
    core::MemoryBudget budget(
        std::clamp<std::uint64_t>(free_memory == 0 ? max_cut_memory : free_memory / 2, min_cut_memory, max_cut_memory));

    std::vector<PageResult> results(count);
    std::atomic<std::size_t> next{0};
    std::mutex report_mutex;
    std::size_t done = 0, cards_so_far = 0;
    ProgressBar bar(count);
    bar.update(0, 0);
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            {
                // A page larger than the whole budget runs alone.
                core::MemoryBudget::Hold hold(budget);
                hold.take(std::min(page_cost(options.pages[i]), budget.total()));
                hold.done_taking();
                results[i] = cut_page(options.pages[i], options, prefixes[i]);
            }
            std::lock_guard lock(report_mutex);
            ++done;
            cards_so_far += results[i].cards.size();
            bar.update(done, cards_so_far);
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    bar.finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // A damaged page (a file cut off part-way) is still cut from what decodes: its cards are there, and so is
    // its error. It fails the run like a page that gave nothing, but is not counted as one.
    std::size_t failed = 0, damaged = 0, cards = 0;
    for (const auto& r : results) {
        if (!r.error.empty()) ++(r.cards.empty() ? failed : damaged);
        cards += r.cards.size();
    }

    if (options.json) {
        nlohmann::ordered_json pages = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < count; ++i) {
            nlohmann::ordered_json page;
            page["page"] = options.pages[i];
            page["prefix"] = prefixes[i];
            page["cards"] = core::encode_cards(results[i].cards);
            page["error"] =
                results[i].error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(results[i].error);
            pages.push_back(std::move(page));
        }
        std::cout << pages.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const auto& r = results[i];
            if (!r.error.empty() && r.cards.empty()) {
                std::cout << options.pages[i] << ": failed: " << r.error << '\n';
                continue;
            }
            std::cout << options.pages[i] << ": " << r.cards.size() << (r.cards.size() == 1 ? " card" : " cards");
            if (!r.cards.empty())
                std::cout << " (" << r.cards.front().name << (r.cards.size() > 1 ? " … " + r.cards.back().name : "")
                          << ")";
            if (!r.error.empty()) std::cout << "; damaged: " << r.error;
            std::cout << '\n';
        }
    }
    char time_text[32];
    std::snprintf(time_text, sizeof time_text, "%.1f s", seconds);
    (options.json ? std::cerr : std::cout)
        << count << (count == 1 ? " page, " : " pages, ") << cards << (cards == 1 ? " card, " : " cards, ") << failed
        << " failed, " << (damaged > 0 ? std::to_string(damaged) + " damaged, " : "") << time_text << "; cards in "
        << options.out_dir << '\n';
    return failed + damaged == 0 ? 0 : 1;
}

}  // namespace kartello::cli
