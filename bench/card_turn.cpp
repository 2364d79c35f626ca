// A quarter turn of a 600 dpi card (63 x 88 mm, about 1490 x 2080 pixels) as the folder view asks for it, by
// the way the size allows: on the compressed blocks (whole MCUs), on the stored planes (an even height), from
// colour (an odd height); and as turns were made before, decoded to colour and encoded at quality 75.
// bench/card_turn.sh runs it. Most of a turn's time is fresh memory for whole-image buffers (coefficients, or
// pixels), so the figures depend on whether the allocator hands back memory it already has: the script runs it
// both as a fresh process does and as the application does once it has cut a page (large blocks always new).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "core/card_jpeg.hpp"
#include "core/dispatcher.hpp"
#include "core/image_edit.hpp"
#include "core/image_file.hpp"

namespace fs = std::filesystem;

namespace {

cv::Mat card_picture(int width, int height) {
    cv::Mat card(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            card.at<cv::Vec3b>(y, x) = {uchar(60 + 120 * x / width), uchar(200 - 100 * y / height), uchar(140)};
    cv::rectangle(card, {24, 24, width - 48, height - 48}, {20, 30, 200}, 12);
    cv::putText(card, "Kartello 600", {60, height / 2}, cv::FONT_HERSHEY_SIMPLEX, 4, {250, 250, 250}, 6, cv::LINE_AA);
    cv::circle(card, {width / 2, height * 3 / 4}, width / 6, {0, 200, 255}, cv::FILLED, cv::LINE_AA);
    cv::GaussianBlur(card, card, {0, 0}, 1.5);
    return card;
}

std::string card_file(const std::string& name, int width, int height) {
    const fs::path path = fs::temp_directory_path() / ("kartello-turn-bench-" + name + ".jpg");
    const auto jpeg = kartello::core::encode_card_jpeg(card_picture(width, height), {600, 600});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    return path.string();
}

void turn(benchmark::State& state, const char* name, int width, int height) {
    const std::string path = card_file(name, width, height);
    const nlohmann::json args = {{"path", path}, {"rotate", 90}};
    for (auto _ : state) {
        std::ostringstream out;
        if (!kartello::core::dispatch("rotate_image", args, out).ok) state.SkipWithError("the turn failed");
    }
    fs::remove(path);
}

// What rotate_image did before: the whole card decoded to RGBA, turned, and written at quality 75.
void turn_before(benchmark::State& state) {
    const std::string path = card_file("before", 1488, 2080);
    for (auto _ : state) {
        const auto header = kartello::core::read_image_header(path);
        kartello::core::write_rgba(path, kartello::core::rotated_rgba(kartello::core::read_rgba(path, header), 90));
    }
    fs::remove(path);
}

BENCHMARK_CAPTURE(turn, blocks_1488x2080, "blocks", 1488, 2080)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(turn, planes_1490x2078, "planes", 1490, 2078)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(turn, colour_1489x2079, "colour", 1489, 2079)->Unit(benchmark::kMillisecond);
BENCHMARK(turn_before)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
