// Helper of bench/hostile_pictures.sh: makes the hostile inputs and makes a small copy of a picture the way the
// folder view does, so that /usr/bin/time -v can measure one decode at a time.
//   hostile_pictures lying-jpeg OUT      a 64 x 64 JPEG whose frame header claims 30000 x 30000 pixels
//   hostile_pictures copy PATH [SIDE]    a small copy fitted into SIDE x SIDE (default 256); prints its size
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include "core/reference/cv_files.hpp"

#include "host/thumbnails.hpp"

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "lying-jpeg") {
        cv::Mat noise(64, 64, CV_8UC3);
        cv::randu(noise, 0, 255);
        std::vector<unsigned char> bytes;
        kartello::cvfiles::imencode(".jpg", noise, bytes);
        for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                bytes[i + 5] = bytes[i + 7] = 30000 >> 8;
                bytes[i + 6] = bytes[i + 8] = 30000 & 0xFF;
                break;
            }
        }
        std::ofstream(argv[2], std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return 0;
    }
    if (mode == "copy") {
        const int side = argc > 3 ? std::atoi(argv[3]) : 256;
        try {
            const std::string copy = kartello::host::make_thumbnail(argv[2], {side, side});
            std::cout << "small copy of " << copy.size() << " bytes\n";
            return 0;
        } catch (const std::exception& e) {
            std::cout << "refused: " << e.what() << "\n";
            return 1;
        }
    }
    std::cerr << "usage: hostile_pictures lying-jpeg OUT | copy PATH [SIDE]\n";
    return 2;
}
