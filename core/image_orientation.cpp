/*
 * Reads a JPEG's Exif Orientation and turns pixels and rectangles to match it. jpeg_orientation
 * walks the in-memory marker segments to the first APP1 segment that starts with "Exif\0\0" and
 * hands the TIFF block after it to tiff_orientation. That function reads the first directory
 * through the bounds-checked TiffReader; any damaged or missing data yields 1, the unturned
 * orientation. apply_orientation and orient_rect use the same numbering from 1 to 8, so a
 * rectangle measured on the stored pixels lands where apply_orientation moves those pixels.
 */
#include "core/image_orientation.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <opencv2/core.hpp>

namespace kartello::core {
namespace {

// A bounds-checked view of the Exif block's TIFF structure, in its own byte order.
class TiffReader {
public:
    // Offsets are relative to the start of the TIFF block; a read that would pass size_ returns
    // false instead of reading.
    TiffReader(const std::uint8_t* data, std::size_t size, bool big_endian)
        : data_(data), size_(size), big_endian_(big_endian) {}

    bool u16(std::size_t at, std::uint32_t& out) const {
        // Testing at > size_ first keeps size_ - at from wrapping below zero.
        if (at > size_ || size_ - at < 2) return false;
        out = big_endian_ ? (data_[at] << 8 | data_[at + 1]) : (data_[at + 1] << 8 | data_[at]);
        return true;
    }

    bool u32(std::size_t at, std::uint32_t& out) const {
        std::uint32_t hi = 0, lo = 0;
        // Builds a 32-bit value from two 16-bit halves, high half first in big-endian data. For
        // example, the MM bytes 00 00 00 08 give 8.
        if (!u16(at, big_endian_ ? hi : lo) || !u16(at + 2, big_endian_ ? lo : hi)) return false;
        out = hi << 16 | lo;
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool big_endian_;
};

// The Orientation entry of the first image directory of a TIFF block ("II*\0" or "MM\0*").
int tiff_orientation(const std::uint8_t* tiff, std::size_t size) {
    if (size < 8) return 1;
    const std::string_view order(reinterpret_cast<const char*>(tiff), 2);
    if (order != "II" && order != "MM") return 1;
    const TiffReader r(tiff, size, order == "MM");
    std::uint32_t magic = 0, directory = 0, entries = 0;
    // Only the classic TIFF magic 42 is accepted. The directory offset and its 16-bit entry count
    // must both lie inside the block.
    if (!r.u16(2, magic) || magic != 42 || !r.u32(4, directory) || !r.u16(directory, entries)) return 1;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes each and start 2 bytes after the directory offset. entries is at
        // most 65535, so the loop is bounded, and every field read is bounds-checked.
        const std::size_t entry = std::size_t{directory} + 2 + std::size_t{i} * 12;
        std::uint32_t tag = 0, type = 0, count = 0, value = 0;
        if (!r.u16(entry, tag) || !r.u16(entry + 2, type) || !r.u32(entry + 4, count)) return 1;
        if (tag != 0x0112) continue;
        // One SHORT, held in the entry itself.
        if (type != 3 || count < 1 || !r.u16(entry + 8, value)) return 1;
        // Values outside 1 to 8 are treated as 1.
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

}  // namespace

int jpeg_orientation(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 1;
    std::size_t at = 2;
    // Marker segments up to the first scan; the Exif block is an APP1 segment among them.
    while (at + 4 <= size) {
        // A byte other than 0xFF where a marker should start ends the search with 1.
        if (data[at] != 0xFF) return 1;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length of their own
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;
        const std::size_t length = std::size_t{data[at + 2]} << 8 | data[at + 3];
        // The length counts its own two bytes; a segment running past the end of the data gives 1.
        // at + 4 <= size keeps size - (at + 2) from wrapping.
        if (length < 2 || size - (at + 2) < length) return 1;
        const std::uint8_t* payload = data + at + 4;
        const std::size_t payload_size = length - 2;
        static constexpr std::string_view exif("Exif\0\0", 6);
        if (marker == 0xE1 && payload_size >= exif.size() &&
            std::string_view(reinterpret_cast<const char*>(payload), exif.size()) == exif) {
            // The first Exif APP1 segment decides the result; later segments are not examined.
            return tiff_orientation(payload + exif.size(), payload_size - exif.size());
        }
        at += 2 + length;
    }
    return 1;
}

// 2 mirrors left to right, 3 turns 180 degrees, 4 mirrors top to bottom, 5 transposes, 6 turns
// clockwise, 7 transposes then turns 180 degrees, and 8 turns counter-clockwise. Any other value
// returns the input Mat, which shares its pixels.
cv::Mat apply_orientation(const cv::Mat& stored, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2: cv::flip(stored, out, 1); return out;
        case 3: cv::flip(stored, out, -1); return out;
        case 4: cv::flip(stored, out, 0); return out;
        case 5: cv::transpose(stored, out); return out;
        case 6: cv::rotate(stored, out, cv::ROTATE_90_CLOCKWISE); return out;
        case 7:
            cv::transpose(stored, out);
            cv::flip(out, out, -1);
            return out;
        case 8: cv::rotate(stored, out, cv::ROTATE_90_COUNTERCLOCKWISE); return out;
        default: return stored;
    }
}

cv::Rect orient_rect(const cv::Rect& part, cv::Size stored, int orientation) {
    const int w = stored.width, h = stored.height;
    // Maps a stored pixel (x, y) to its shown position, with w and h the stored width and height.
    // For case 6 with w = 4 and h = 3, pixel (0, 0) goes to (2, 0).
    auto map = [&](int x, int y) -> cv::Point {
        switch (orientation) {
            case 2: return {w - 1 - x, y};
            case 3: return {w - 1 - x, h - 1 - y};
            case 4: return {x, h - 1 - y};
            case 5: return {y, x};
            case 6: return {h - 1 - y, x};
            case 7: return {h - 1 - y, w - 1 - x};
            case 8: return {y, w - 1 - x};
            default: return {x, y};
        }
    };
    if (part.empty()) {
        // An empty part stays empty, at the corner its first row or column lands on.
        const cv::Point at = map(part.x, part.y);
        // For an origin one past the edge, w - 1 - x or h - 1 - y is -1; the clamp moves such an
        // origin to 0.
        return {std::max(0, at.x), std::max(0, at.y), 0, 0};
    }
    // Maps the first and last pixels of the rectangle and rebuilds it from their minimum and span.
    // For example, case 6 with a stored 4x3 picture turns {0, 0, 2, 1} into {2, 0, 1, 2}.
    const cv::Point a = map(part.x, part.y), b = map(part.x + part.width - 1, part.y + part.height - 1);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x) + 1, std::abs(a.y - b.y) + 1};
}

}  // namespace kartello::core
