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

#include "core/image_codec.hpp"
#include "core/image_header.hpp"

namespace kartello::core {

// Memory a decode may need. The quick check from the header alone: width x height x bytes_per_pixel must not
// pass max_bytes; the decode itself then holds its real cost (pixels and the decoder's buffers, see
// image_codec.hpp) to max_bytes as well.
struct DecodeLimit {
    std::uint64_t max_bytes;
    unsigned bytes_per_pixel;
    // The real cost of the decode, the file's bytes in memory included; 0 means max_bytes.
    std::uint64_t cost_bytes = 0;
};

inline constexpr std::uint64_t decode_limit_bytes = 512ull * 1024 * 1024;
// A decode may hold more than its pixels for a while (a progressive JPEG's coefficients): a 1200 dpi letter page
// in colour, progressive, still passes; in CMYK and progressive it does not.
inline constexpr std::uint64_t decode_cost_bytes = 896ull * 1024 * 1024;
// The edit commands work on RGBA buffers.
inline constexpr DecodeLimit edit_decode_limit{decode_limit_bytes, 4, decode_cost_bytes};
// Pages and small copies are decoded as colour (BGR): a 1200 dpi letter page of 10200 x 13200 still passes.
inline constexpr DecodeLimit page_decode_limit{decode_limit_bytes, 3, decode_cost_bytes};

// A file's bytes with the format and size its content declares, already checked against a limit.
struct EncodedImage {
    std::string path;
    std::vector<std::uint8_t> bytes;
    ImageFormat format = ImageFormat::Unknown;
    ImageSize size;
    std::uint64_t max_bytes = decode_limit_bytes;  // the limit it was read with, which its decode keeps to
};

// Reads the whole file (refusing one larger than the limit's bytes), identifies its format by content and
// checks its header size against `limit`. Throws ImageDecodeError for data, CommandError for reading failures.
// With `hold`, the file's bytes are taken from its budget before they are read.
EncodedImage read_encoded_image(const std::string& path, DecodeLimit limit, MemoryBudget::Hold* hold = nullptr);

// The whole image (1, 3 or 4 channels, 8 or 16 bits, OpenCV's BGR order) upright by the orientation rule of
// image_orientation.hpp; damaged data of any format throws ImageDecodeError.
cv::Mat decode_strict(const EncodedImage& image);

// A scanned page as 8-bit BGR, upright, decoded as OpenCV's imread with IMREAD_COLOR always decoded it, so that
// undamaged pages give exactly the pixels they always gave.
struct DecodedPage {
    cv::Mat bgr;
    // The part of the upright page decoded from intact data: all of it unless damaged. A page whose data ends
    // early keeps the part stored before the damage: its top rows, or, once its Exif orientation is applied
    // (or for a BMP stored bottom-up), the side those rows end up on.
    cv::Rect intact;
    int complete_rows = 0;  // rows (as stored) decoded from intact data; == the stored height when undamaged
    int stored_rows = 0;
    bool damaged = false;
    std::string damage;     // what was wrong with the data
    Resolution resolution;  // the density the file states (0 when none), see image_codec.hpp
};

// "only its first 700 of 1650 rows were decoded": the intact part of a damaged page, in words.
std::string intact_part_text(const DecodedPage& page);

// A page of any format whose data is damaged part-way yields the part before the damage (`intact`); the rest
// holds no decoded data (the caller decides what it becomes). Data that cannot be decoded at all throws
// ImageDecodeError.
DecodedPage decode_page_bgr(const std::string& path, DecodeLimit limit);
// The same for a file already read (and checked against its limit) by read_encoded_image.
DecodedPage decode_page_bgr(const EncodedImage& image);

// A preview as 8-bit BGR. JPEG files are decoded at `eighths(size)`/8 of their size (1, 2, 4 or 8), which
// costs that size's pixels (and, for a progressive file, its coefficients); other formats at full size. The
// whole decode stays within `limit.max_bytes`. Damaged data throws ImageDecodeError.
// With `budget`, the file's bytes and the decode's cost are held from it while the decode runs.
cv::Mat decode_preview_bgr(const std::string& path, DecodeLimit limit, const std::function<int(ImageSize)>& eighths,
                           MemoryBudget* budget = nullptr);

}  // namespace kartello::core
