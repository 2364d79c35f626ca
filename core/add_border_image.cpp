/*
 * Puts a border of `border_size` pixels round an image file. It reads the file, keeps its pixel
 * density and writes the pixels back, placed on a larger canvas.
 */
#include <string>

#include "card_jpeg.hpp"
#include "command_error.hpp"
#include "image_edit.hpp"
#include "image_file.hpp"

namespace kartello::core {

cv::Mat bordered_rgba(const cv::Mat& rgba, std::uint64_t border_size) {
    const auto b = border_size;
    if (b > decode_limit_bytes) throw CommandError("the border of " + std::to_string(b) + " pixels is too large");
    // Each side gains `b` pixels, so a 100 x 50 image with `b` 10 gets a 120 x 70 canvas, with the
    // image at (10, 10).
    cv::Mat canvas =
        make_canvas(static_cast<std::uint64_t>(rgba.cols) + 2 * b, static_cast<std::uint64_t>(rgba.rows) + 2 * b);
    composite_over(canvas, rgba, b, b);
    return canvas;
}

void add_border_image(const std::string& path, std::uint64_t border_size, std::ostream& out) {
    const auto header = probe_or_report(path, out);
    if (!header) return;
    require_writable_format(path);
    const PixelDensity density = file_density(path);
    write_card_rgba(path, bordered_rgba(read_rgba(path, *header), border_size), density);
}

}  // namespace kartello::core
