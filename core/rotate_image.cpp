#include <opencv2/core.hpp>

#include "image_edit.hpp"
#include "image_file.hpp"

namespace kartello::core {

bool is_supported_rotation(std::uint64_t rotate) { return rotate == 90 || rotate == 180 || rotate == 270; }

cv::Mat rotated_rgba(const cv::Mat& rgba, std::uint64_t rotate) {
    cv::Mat out;
    switch (rotate) {
        case 90: cv::rotate(rgba, out, cv::ROTATE_90_CLOCKWISE); break;          // (x, y) -> (H - 1 - y, x)
        case 180: cv::rotate(rgba, out, cv::ROTATE_180); break;                  // (x, y) -> (W - 1 - x, H - 1 - y)
        case 270: cv::rotate(rgba, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;  // (x, y) -> (y, W - 1 - x)
        default: out = rgba.clone(); break;
    }
    return out;
}

void rotate_image(const std::string& path, std::uint64_t rotate, std::ostream& out) {
    const auto header = probe_or_report(path, out);
    if (!header) return;
    // Other angles are never sent; re-encoding the file for nothing would only cost quality.
    if (!is_supported_rotation(rotate)) return;
    require_writable_format(path);
    write_rgba(path, rotated_rgba(read_rgba(path, *header), rotate));
}

}  // namespace kartello::core
