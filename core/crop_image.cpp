#include <algorithm>
#include <string>

#include "card_jpeg.hpp"
#include "command_error.hpp"
#include "image_edit.hpp"
#include "image_file.hpp"

namespace kartello::core {

cv::Mat cropped_rgba(const cv::Mat& rgba, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                     std::uint64_t border_size) {
    const auto image_w = static_cast<std::uint32_t>(rgba.cols);
    const auto image_h = static_cast<std::uint32_t>(rgba.rows);
    // Clamped in unsigned arithmetic: a rectangle past the edge leaves an empty cut-out.
    const std::uint32_t cx = std::min(x, image_w);
    const std::uint32_t cy = std::min(y, image_h);
    const std::uint32_t cw = std::min(width, image_w - cx);
    const std::uint32_t ch = std::min(height, image_h - cy);
    const cv::Mat cut =
        rgba(cv::Rect(static_cast<int>(cx), static_cast<int>(cy), static_cast<int>(cw), static_cast<int>(ch)));
    if (border_size == 0) return cut.clone();

    // The frame is sized from the requested rectangle, so a clamped cut-out leaves a wider black strip.
    const auto b = border_size;
    if (b > decode_limit_bytes) throw CommandError("the border of " + std::to_string(b) + " pixels is too large");
    cv::Mat canvas = make_canvas(std::uint64_t{width} + 2 * b, std::uint64_t{height} + 2 * b);
    composite_over(canvas, cut, b, b);
    return canvas;
}

void crop_image(const std::string& input_path, const std::string& output_path, std::uint32_t x, std::uint32_t y,
                std::uint32_t width, std::uint32_t height, std::uint64_t border_size, std::ostream& out) {
    const auto header = probe_or_report(input_path, out);
    if (!header) return;
    require_writable_format(output_path);
    // A re-cut is a card like those the finders cut: their quality, and the page's resolution.
    write_card_rgba(output_path, cropped_rgba(read_rgba(input_path, *header), x, y, width, height, border_size),
                    file_density(input_path));
}

}  // namespace kartello::core
