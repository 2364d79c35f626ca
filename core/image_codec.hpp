#pragma once
// The application's own image codecs: JPEG on libjpeg (libjpeg-turbo), PNG on libpng, TIFF on libtiff, WebP on
// libwebp, and small readers and writers of our own for BMP and PNM. OpenCV is used for pixel buffers only.
//
// Every decode is bounded by what it really costs: the memory of the pixels handed out plus the decoder's own
// buffers (a progressive JPEG's coefficients, a TIFF strip as stored, a lossless WebP's ARGB plane), estimated
// from the header before the first pixel is decoded and enforced inside the libraries where they allow it
// (libjpeg's max_memory_to_use, libtiff's largest single allocation, libpng's user limits). Work that grows
// with the data rather than with the pixels (the scans of a progressive JPEG) has a cap of its own.
//
// Damaged data (a file that ends early, a broken strip or chunk) is never shown as the decoder's fill: either
// the decode fails, or, where the caller asks for it, the decode reports which part of the picture came from
// intact data.
//
// Resolution: decoders report the density the file states (JFIF density, PNG pHYs, TIFF X/YResolution, BMP
// pixels per metre) in dots per inch; `encode_image` writes a given resolution (JFIF density for JPEG, pHYs
// for PNG, X/YResolution for TIFF, pixels per metre for BMP). A resolution of 0 means "not stated", and then
// nothing is written, so a card file without a known resolution keeps exactly the bytes it always had.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/command_error.hpp"
#include "core/image_header.hpp"
#include "core/memory_budget.hpp"

namespace kartello::core {

// The data cannot be decoded: unknown format, damaged, or over a limit. Reading failures of the file itself
// are plain CommandErrors.
class ImageDecodeError : public CommandError {
public:
    explicit ImageDecodeError(const std::string& message) : CommandError(message) {}
};

// Dots per inch along each axis; 0 when the file states none (or only an aspect ratio).
struct Resolution {
    double x_dpi = 0;
    double y_dpi = 0;
    bool known() const { return x_dpi > 0 && y_dpi > 0; }
};

// What a decode hands out.
enum class PixelLayout {
    Bgr8,  // 8-bit BGR whatever the file holds (alpha dropped, grey spread to three channels)
    Any8,  // 8-bit grey, BGR or BGRA as the file holds it
};

struct DecodeOptions {
    PixelLayout layout = PixelLayout::Bgr8;
    // JPEG only: decode at eighths/8 of the stored size (1, 2, 4 or 8) through libjpeg's scaling, which reads
    // no more than that size needs. Other formats decode at full size.
    int eighths = 8;
    // Damaged data yields the picture with `intact` naming the part decoded from intact data, instead of failing.
    bool keep_damaged = false;
    // Memory the whole decode may use: the pixels handed out and the decoder's own buffers.
    std::uint64_t max_bytes = 0;
    // When given, the decode's cost is also taken from a shared budget (waiting for it) before decoding.
    MemoryBudget::Hold* hold = nullptr;
};

struct DecodedImage {
    cv::Mat pixels;
    // The part of `pixels` decoded from intact data: all of it unless `damaged`. Outside it the pixels are
    // whatever the decoder filled in and must not be used as picture.
    cv::Rect intact;
    bool damaged = false;
    std::string damage;  // what was wrong with the data, when damaged
    Resolution resolution;
};

// Decodes `size` bytes of `format` as stored (no Exif orientation applied). `header` is the size the format's
// header states (image_header.hpp), which the decoded picture must have. Throws ImageDecodeError whose text
// says why (without the file's path).
DecodedImage decode_image(ImageFormat format, const std::uint8_t* data, std::size_t size, ImageSize header,
                          const DecodeOptions& options);

struct EncodeOptions {
    // OpenCV imwrite's default, which card files have always been written with (4:2:0 chroma, baseline).
    int jpeg_quality = 95;
    bool jpeg_progressive = false;
    // zlib level of PNG output; -1 is the fast setting (level 1, "sub" filter, run-length strategy).
    int png_compression = -1;
    Resolution resolution;  // written when known
};

// Encodes an 8-bit grey, BGR or BGRA picture (16-bit is scaled to 8) as `format`. JPEG, BMP and PNM have no
// alpha: a BGRA picture loses its alpha channel (callers composite first). Throws CommandError with the
// encoder's reason.
std::vector<std::uint8_t> encode_image(ImageFormat format, const cv::Mat& pixels, const EncodeOptions& options = {});

// PNM carries its kind in the name: ".pbm" is a bitmap, ".pgm" grey, ".ppm"/".pnm" colour.
enum class PnmKind { Bitmap, Grey, Colour };
std::vector<std::uint8_t> encode_pnm(const cv::Mat& pixels, PnmKind kind);

// Per-format entries behind decode_image and encode_image.
namespace codec {
DecodedImage decode_jpeg(const std::uint8_t* data, std::size_t size, const DecodeOptions& options);
DecodedImage decode_png(const std::uint8_t* data, std::size_t size, const DecodeOptions& options);
DecodedImage decode_tiff(const std::uint8_t* data, std::size_t size, const DecodeOptions& options);
DecodedImage decode_webp(const std::uint8_t* data, std::size_t size, const DecodeOptions& options);
DecodedImage decode_bmp(const std::uint8_t* data, std::size_t size, const DecodeOptions& options);
DecodedImage decode_pnm(const std::uint8_t* data, std::size_t size, const DecodeOptions& options);
std::vector<std::uint8_t> encode_jpeg(const cv::Mat& pixels, const EncodeOptions& options);
std::vector<std::uint8_t> encode_png(const cv::Mat& pixels, const EncodeOptions& options);
std::vector<std::uint8_t> encode_tiff(const cv::Mat& pixels, const EncodeOptions& options);
std::vector<std::uint8_t> encode_webp(const cv::Mat& pixels, const EncodeOptions& options);
std::vector<std::uint8_t> encode_bmp(const cv::Mat& pixels, const EncodeOptions& options);

// Checks `needed` against the options' limit and takes it from their budget. Returns the refusal ("<what>
// needs N bytes to decode, more than the decoding limit of M bytes"), empty when the decode may go on.
std::string reserve(std::uint64_t needed, const DecodeOptions& options, const std::string& what) noexcept;
// The same, throwing ImageDecodeError with the refusal.
void require_within(std::uint64_t needed, const DecodeOptions& options, const std::string& what);
// Rows of 8-bit output in the layout asked for, from rows of `channels` samples in B, G, R(, A) or grey order.
int output_channels(PixelLayout layout, int stored_channels);
}  // namespace codec

}  // namespace kartello::core
