#pragma once
// Reads an image's size from its header only. The edit commands' probe chooses the format by the file name's
// extension (case-insensitive); decoding chooses it by the content.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kartello::core {

enum class ImageFormat { Unknown, Jpeg, Png, Bmp, Tiff, Webp, Pnm };

// The format's usual name, for messages ("JPEG", "PNG", ...).
std::string format_name(ImageFormat format);

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The description says what went wrong (unknown extension, file not readable, damaged header).
class ImageHeaderError : public std::runtime_error {
public:
    explicit ImageHeaderError(const std::string& description) : std::runtime_error(description) {}
};

ImageFormat format_from_extension(const std::string& path);

// The format named by the file's first bytes (its signature); Unknown when none matches.
ImageFormat format_from_content(const std::uint8_t* data, std::size_t size);

// Throws ImageHeaderError.
ImageSize read_image_header(const std::string& path);

// The same probe on bytes already in memory, for a format the caller has chosen. Throws ImageHeaderError.
ImageSize read_image_header(ImageFormat format, const std::uint8_t* data, std::size_t size);

}  // namespace kartello::core
