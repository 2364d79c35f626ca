// Helper of bench/hostile_pictures.sh: makes the hostile inputs, and makes small copies of pictures the way the
// folder view does (several at once, as it asks for them), so that /usr/bin/time -v can measure them.
//   hostile_pictures make KIND OUT        KIND: lying-jpeg (64 x 64, its header claims 30000 x 30000),
//                                         cmyk-progressive, cmyk-baseline, many-scans, tiff-16bit (1200 dpi
//                                         letter pages), short-strips (TIFF), rle-cut (BMP) (300 dpi pages of
//                                         four cards whose data ends early)
//   hostile_pictures copies SIDE PATH...  small copies fitted into SIDE x SIDE, all at once; prints each answer
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/reference/cv_files.hpp"
#include "core/reference/hostile_files.hpp"
#include "host/thumbnails.hpp"

namespace {

constexpr int letter_1200_width = 10200, letter_1200_height = 13200;

// Four dark cards on a white 300 dpi letter page.
cv::Mat four_card_page() {
    cv::Mat page(3300, 2550, CV_8UC3, cv::Scalar::all(250));
    const cv::Point corners[] = {{250, 300}, {1450, 300}, {250, 1800}, {1450, 1800}};
    for (const cv::Point& at : corners)
        cv::rectangle(page, cv::Rect(at.x, at.y, 750, 1050), cv::Scalar(110, 60, 40), cv::FILLED);
    return page;
}

std::vector<std::uint8_t> make(const std::string& kind) {
    namespace h = kartello::hostile;
    if (kind == "lying-jpeg") {
        cv::Mat noise(64, 64, CV_8UC3);
        cv::randu(noise, 0, 255);
        std::vector<std::uint8_t> bytes;
        kartello::cvfiles::imencode(".jpg", noise, bytes);
        for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                bytes[i + 5] = bytes[i + 7] = 30000 >> 8;
                bytes[i + 6] = bytes[i + 8] = 30000 & 0xFF;
                break;
            }
        }
        return bytes;
    }
    if (kind == "cmyk-progressive") return h::cmyk_jpeg(letter_1200_width, letter_1200_height, true);
    if (kind == "cmyk-baseline") return h::cmyk_jpeg(letter_1200_width, letter_1200_height, false);
    if (kind == "many-scans") return h::many_scans_jpeg(letter_1200_width, letter_1200_height, 495);
    if (kind == "tiff-16bit") return h::tiff_16bit(letter_1200_width, letter_1200_height);
    if (kind == "short-strips") return h::tiff_short_strips(four_card_page(), 64, 3300 / 64 / 2);
    if (kind == "rle-cut") return h::bmp_rle_cut(four_card_page(), 0.55);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 3 ? argv[1] : "";
    if (mode == "make") {
        const std::vector<std::uint8_t> bytes = make(argv[2]);
        if (bytes.empty()) {
            std::cerr << "unknown kind " << argv[2] << "\n";
            return 2;
        }
        std::ofstream(argv[3], std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return 0;
    }
    if (mode == "copies") {
        const int side = std::atoi(argv[2]);
        std::vector<std::string> answers(static_cast<std::size_t>(argc - 3));
        std::vector<std::thread> threads;
        for (int i = 3; i < argc; ++i)
            threads.emplace_back([&, i] {
                try {
                    const std::string copy = kartello::host::make_thumbnail(argv[i], {side, side});
                    answers[i - 3] = "small copy of " + std::to_string(copy.size()) + " bytes";
                } catch (const std::exception& e) {
                    answers[i - 3] = std::string("refused: ") + e.what();
                }
            });
        for (auto& t : threads) t.join();
        for (const auto& a : answers) std::cout << a << "\n";
        return 0;
    }
    std::cerr << "usage: hostile_pictures make KIND OUT | copies SIDE PATH...\n";
    return 2;
}
