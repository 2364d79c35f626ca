#pragma once
// The image edit commands. Each reads its input's header first: when that fails it writes
// "error : <description>" to `out` and returns without writing anything. Decoding and writing
// failures throw CommandError, and the file being replaced is then left as it was.
#include <cstdint>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>

namespace kartello::core {

// Turns the file at `path` clockwise by 90, 180 or 270 degrees in place. Any other angle leaves the
// file untouched (the interface only sends those three).
void rotate_image(const std::string& path, std::uint64_t rotate, std::ostream& out);

// Writes to `output_path` the rectangle (x, y, width, height) of the image at `input_path`, clamped to the
// image, framed by `border_size` black pixels on every side when `border_size` is not 0.
void crop_image(const std::string& input_path, const std::string& output_path, std::uint32_t x, std::uint32_t y,
                std::uint32_t width, std::uint32_t height, std::uint64_t border_size, std::ostream& out);

// Frames the file at `path` with `border_size` black pixels on every side, in place.
void add_border_image(const std::string& path, std::uint64_t border_size, std::ostream& out);

// The pixel work behind them, on RGBA buffers.
bool is_supported_rotation(std::uint64_t rotate);
cv::Mat rotated_rgba(const cv::Mat& rgba, std::uint64_t rotate);
cv::Mat cropped_rgba(const cv::Mat& rgba, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                     std::uint64_t border_size);
cv::Mat bordered_rgba(const cv::Mat& rgba, std::uint64_t border_size);

}  // namespace kartello::core
