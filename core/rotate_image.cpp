#include <opencv2/core.hpp>

#include "card_jpeg.hpp"
#include "image_decoder.hpp"
#include "image_edit.hpp"
#include "image_file.hpp"
#include "image_orientation.hpp"
#include "jpeg_turn.hpp"

namespace kartello::core {

namespace {

// A JPEG file is turned on its compressed blocks where that is exact, and otherwise re-encoded at the cards'
// quality with its own chroma sampling and resolution, so a card turned back and forth stays close to the cut.
void rotate_jpeg(const std::string& path, ImageSize header, std::uint64_t rotate) {
    const EncodedImage file = read_encoded_image(path, edit_decode_limit);
    const bool same_picture =
        file.format == ImageFormat::Jpeg && file.size.width == header.width && file.size.height == header.height;
    // A picture shown turned by its Exif tag is re-encoded upright, as it is shown; turning its blocks would
    // leave the tag to turn it once more.
    if (same_picture && jpeg_orientation(file.bytes.data(), file.bytes.size()) == 1) {
        auto turned = turn_jpeg_exactly(file.bytes, rotate);
        if (!turned) turned = turn_jpeg_planes(file.bytes, rotate);
        if (turned) return replace_file_bytes(path, *turned);
    }
    const cv::Mat turned = rotated_rgba(read_rgba(path, header), rotate);
    const ChromaSampling sampling = jpeg_sampling(file.bytes).value_or(card_jpeg_sampling);
    write_card_rgba(path, turned, jpeg_density(file.bytes), sampling);
}

}  // namespace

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
    if (format_from_extension(path) == ImageFormat::Jpeg) return rotate_jpeg(path, *header, rotate);
    write_rgba(path, rotated_rgba(read_rgba(path, *header), rotate));
}

}  // namespace kartello::core
