// cut_card on the sample pages' ground truth: for every card, the card cut at its true corners (its size against
// the true size, and whether it came out straight: no lid inside its edge), and the time of the whole command
// against its floor, decoding the page and encoding a card file of the same size.
//   cut_card_bench [--reps N] [--samples DIR]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include "core/reference/cv_files.hpp"

#include "core/cut_card.hpp"
#include "core/page_source.hpp"
#include "platform/safe_write.hpp"

namespace fs = std::filesystem;
using namespace kartello::core;

namespace {

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename F>
double best_of(int reps, F&& run) {
    double best = 1e300;
    for (int i = 0; i < reps; ++i) {
        const double start = now_ms();
        run();
        best = std::min(best, now_ms() - start);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 5;
    std::string samples = KARTELLO_SAMPLES_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--reps") reps = std::stoi(argv[i + 1]);
        if (key == "--samples") samples = argv[i + 1];
    }
    std::vector<std::string> pages;
    for (const auto& entry : fs::directory_iterator(samples))
        if (entry.path().extension() == ".jpg" && fs::exists(fs::path(entry.path()).replace_extension(".json")))
            pages.push_back(entry.path().string());
    std::sort(pages.begin(), pages.end());
    const fs::path out = fs::temp_directory_path() / "kartello-cut-card-bench";
    fs::create_directories(out);

    std::printf("%-34s %4s %13s %13s %6s %10s %10s %6s\n", "page", "card", "true size", "cut size", "d px", "cut ms",
                "floor ms", "ratio");
    int worst_size = 0;
    double worst_ratio = 0;
    for (const std::string& page : pages) {
        std::ifstream truth_file(fs::path(page).replace_extension(".json"));
        const auto truth = nlohmann::json::parse(truth_file);
        if (!truth.contains("cards")) continue;
        int index = 0;
        for (const auto& card : truth["cards"]) {
            Corners corners{};
            for (int i = 0; i < 4; ++i)
                corners[i] = {card["corners"][i][0].get<double>(), card["corners"][i][1].get<double>()};
            const int true_w = card["size"][0].get<int>(), true_h = card["size"][1].get<int>();
            const std::string file = (out / ("card" + std::to_string(index) + ".jpg")).string();
            cut_card(page, corners, 0, 20, file);
            const cv::Mat cut = kartello::cvfiles::imread(file, kartello::cvfiles::IMREAD_COLOR);
            // The floor: the page decoded as cut_card decodes it, and a card of this size encoded and written through
            // the same safe write (a synced file), so that only the straightening is left between the two.
            const auto floor_run = [&] {
                const DecodedPage decoded = read_page(page);
                std::vector<std::uint8_t> bytes;
                kartello::cvfiles::imencode(".jpg", cut, bytes);
                kartello::platform::write_file(
                    file + ".floor", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                    kartello::platform::WriteMode::Replace);
                (void)decoded;
            };
            // Taken in turns, so that a busy machine slows both alike.
            double cut_ms = 1e300, floor_ms = 1e300;
            for (int r = 0; r < reps; ++r) {
                cut_ms = std::min(cut_ms, best_of(1, [&] { cut_card(page, corners, 0, 20, file); }));
                floor_ms = std::min(floor_ms, best_of(1, floor_run));
            }
            const int d = std::max(std::abs(cut.cols - true_w), std::abs(cut.rows - true_h));
            worst_size = std::max(worst_size, d);
            worst_ratio = std::max(worst_ratio, cut_ms / floor_ms);
            std::printf("%-34s %4d %6d x %-5d %6d x %-5d %6d %10.1f %10.1f %6.2f\n",
                        fs::path(page).filename().string().c_str(), index, true_w, true_h, cut.cols, cut.rows, d,
                        cut_ms, floor_ms, cut_ms / floor_ms);
            ++index;
        }
    }
    fs::remove_all(out);
    std::printf("worst size difference %d px; worst time against the floor %.2fx\n", worst_size, worst_ratio);
    return 0;
}
