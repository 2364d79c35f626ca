#pragma once
// The scanned page as a JPEG file, on libjpeg: the settings of OpenCV's imwrite (baseline tables, 4:2:0 chroma),
// which pages have always been written with, at the given quality.
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace kartello::tools {

// `page` is 8-bit grey or BGR. Throws std::runtime_error when libjpeg fails.
std::vector<std::uint8_t> encode_page_jpeg(const cv::Mat& page, int quality);

}  // namespace kartello::tools
