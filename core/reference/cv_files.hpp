#pragma once
// Whole-file reading and writing for tests, benchmarks and the reference extraction, in the shape of OpenCV's
// imread/imwrite family, on the application's own codecs (image_codec.hpp). An empty picture or `false` means
// the file could not be read or written, as with OpenCV.
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kartello::cvfiles {

enum ReadFlags {
    IMREAD_UNCHANGED = -1,  // grey, BGR or BGRA as stored (8 bits)
    IMREAD_GRAYSCALE = 0,
    IMREAD_COLOR = 1,                 // 8-bit BGR
    IMREAD_IGNORE_ORIENTATION = 128,  // JPEG: leave the Exif orientation unapplied
};

enum WriteParam {
    IMWRITE_JPEG_QUALITY = 1,
    IMWRITE_JPEG_PROGRESSIVE = 2,
    IMWRITE_PNG_COMPRESSION = 16,
};

cv::Mat imdecode(const std::vector<std::uint8_t>& bytes, int flags = IMREAD_COLOR);
cv::Mat imread(const std::string& path, int flags = IMREAD_COLOR);
bool imencode(const std::string& ext, const cv::Mat& image, std::vector<std::uint8_t>& bytes,
              const std::vector<int>& params = {});
bool imwrite(const std::string& path, const cv::Mat& image, const std::vector<int>& params = {});

}  // namespace kartello::cvfiles
