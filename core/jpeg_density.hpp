#pragma once
// The resolution a JPEG file states in its JFIF header (the APP0 segment's density), read and written on the
// encoded bytes: a card keeps the resolution of the page it was cut from, so that its physical size can be told.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kartello::core {

// Dots per inch across and down; 0 and 0 when the file states none (no JFIF header, or only an aspect ratio).
struct PixelDensity {
    std::uint32_t x = 0;
    std::uint32_t y = 0;

    bool known() const { return x != 0 && y != 0; }
    bool operator==(const PixelDensity&) const = default;
};

// The density of JPEG data; dots per centimetre are converted to dots per inch.
PixelDensity jpeg_density(const std::uint8_t* data, std::size_t size);
inline PixelDensity jpeg_density(const std::vector<std::uint8_t>& jpeg) {
    return jpeg_density(jpeg.data(), jpeg.size());
}

// The density stated by the file at `path`, read from its first bytes; none when it is no JPEG file or unreadable.
PixelDensity file_density(const std::string& path);

// States `density` in `jpeg` (in dots per inch): the JFIF header's fields are set when it has one, else a JFIF
// header is put right after the start marker. Nothing changes for an unknown density or data that is not JPEG.
// Values above 65535 (what the header can hold) are clamped.
void set_jpeg_density(std::vector<std::uint8_t>& jpeg, PixelDensity density);

}  // namespace kartello::core
