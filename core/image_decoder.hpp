#pragma once
// The one strict decoder for every picture the application reads: the edit commands, get_cards_2 and the
// window's small copies. The format comes from the file's content, never its name; the pixel count is checked
// against a memory limit from the header before any pixel is decoded; damaged data is detected, never shown
// as the decoder's grey fill.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "command_error.hpp"
#include "image_header.hpp"

namespace kartello::core {

// Pixel memory a decode may need: width x height x bytes_per_pixel must not pass max_bytes.
struct DecodeLimit {
    std::uint64_t max_bytes;
    unsigned bytes_per_pixel;
};

inline constexpr std::uint64_t decode_limit_bytes = 512ull * 1024 * 1024;
// The edit commands work on RGBA buffers.
inline constexpr DecodeLimit edit_decode_limit{decode_limit_bytes, 4};
// Pages and small copies are decoded as colour (BGR): a 1200 dpi letter page of 10200 x 13200 still passes.
inline constexpr DecodeLimit page_decode_limit{decode_limit_bytes, 3};

// The data cannot be decoded: unknown format, damaged, or over the limit. Reading failures of the file
// itself are plain CommandErrors.
class ImageDecodeError : public CommandError {
public:
    explicit ImageDecodeError(const std::string& message) : CommandError(message) {}
};

// A file's bytes with the format and size its content declares, already checked against a limit.
struct EncodedImage {
    std::string path;
    std::vector<std::uint8_t> bytes;
    ImageFormat format = ImageFormat::Unknown;
    ImageSize size;
};

// Reads the whole file (refusing one larger than the limit's bytes), identifies its format by content and
// checks its header size against `limit`. Throws ImageDecodeError for data, CommandError for reading failures.
EncodedImage read_encoded_image(const std::string& path, DecodeLimit limit);

// The whole image (1, 3 or 4 channels, 8 or 16 bits, OpenCV's BGR order) upright by the orientation rule of
// image_orientation.hpp; damaged data of any format throws ImageDecodeError.
cv::Mat decode_strict(const EncodedImage& image);

// A scanned page as 8-bit BGR, decoded as OpenCV's imread with IMREAD_COLOR decodes it, so that undamaged
// pages give exactly the pixels they always gave.
struct DecodedPage {
    cv::Mat bgr;
    int complete_rows = 0;  // rows decoded from intact data; == bgr.rows when nothing is damaged
    bool damaged = false;
};

// A JPEG page whose data is damaged part-way yields the rows before the damage; the rows from there on hold
// no decoded data (the caller decides what they become). Other damage throws ImageDecodeError.
DecodedPage decode_page_bgr(const std::string& path, DecodeLimit limit);
// The same for a file already read (and checked against its limit) by read_encoded_image.
DecodedPage decode_page_bgr(const EncodedImage& image);

// A preview as 8-bit BGR. JPEG files are decoded at `eighths(size)`/8 of their size (1, 2, 4 or 8);
// other formats at full size. Damaged data throws ImageDecodeError.
cv::Mat decode_preview_bgr(const std::string& path, DecodeLimit limit, const std::function<int(ImageSize)>& eighths);

}  // namespace kartello::core
