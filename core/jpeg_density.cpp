#include "jpeg_density.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include "platform/utf8_path.hpp"

namespace kartello::core {

namespace {

// JFIF APP0 layout after the marker: length (2), "JFIF\0" (5), version (2), units (1), Xdensity (2),
// Ydensity (2), thumbnail width and height (1 each).
constexpr std::size_t kJfifLength = 16;
constexpr std::size_t kUnitsAt = 2 + 5 + 2;  // from the length field
constexpr std::uint8_t kUnitsDotsPerInch = 1;
constexpr std::uint8_t kUnitsDotsPerCm = 2;

// Offset of the JFIF APP0 segment's length field, or 0 when the data has none. The JFIF header is the first
// segment after the start marker when present; a few writers put it later among the other APPn segments.
std::size_t jfif_segment(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF) return 0;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // Only the segments before the first frame or table may hold it.
        if (marker < 0xE0 || marker > 0xEF) return 0;
        const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
        if (length < 2 || at + 2 + length > size) return 0;
        static constexpr std::array<std::uint8_t, 5> kJfif = {'J', 'F', 'I', 'F', 0};
        if (marker == 0xE0 && length >= kJfifLength && std::equal(kJfif.begin(), kJfif.end(), data + at + 4))
            return at + 2;
        at += 2 + length;
    }
    return 0;
}

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

void write16(std::uint8_t* p, std::uint32_t value) {
    const auto v = std::min<std::uint32_t>(value, 0xFFFF);
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

PixelDensity jpeg_density(const std::uint8_t* data, std::size_t size) {
    const std::size_t at = jfif_segment(data, size);
    if (at == 0) return {};
    const std::uint8_t* units = data + at + kUnitsAt;
    const std::uint32_t x = read16(units + 1);
    const std::uint32_t y = read16(units + 3);
    switch (*units) {
        case kUnitsDotsPerInch: return {x, y};
        case kUnitsDotsPerCm:
            return {static_cast<std::uint32_t>(std::lround(x * 2.54)),
                    static_cast<std::uint32_t>(std::lround(y * 2.54))};
        default: return {};
    }
}

PixelDensity file_density(const std::string& path) {
    // The JFIF header comes first; the other APPn segments before it (rare) are bounded by their 64 KB length.
    std::ifstream in(platform::path_from_utf8(path), std::ios::binary);
    if (!in) return {};
    std::vector<std::uint8_t> head(256 * 1024);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return jpeg_density(head);
}

void set_jpeg_density(std::vector<std::uint8_t>& jpeg, PixelDensity density) {
    if (!density.known() || jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return;
    std::size_t at = jfif_segment(jpeg.data(), jpeg.size());
    if (at == 0) {
        static constexpr std::array<std::uint8_t, 2 + kJfifLength> kHeader = {
            0xFF, 0xE0, 0, kJfifLength, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
        jpeg.insert(jpeg.begin() + 2, kHeader.begin(), kHeader.end());
        at = 4;
    }
    std::uint8_t* units = jpeg.data() + at + kUnitsAt;
    units[0] = kUnitsDotsPerInch;
    write16(units + 1, density.x);
    write16(units + 3, density.y);
}

}  // namespace kartello::core
