/*
 * Routes decodes and encodes to the per-format codecs and applies the checks they all share.
 * decode_image dispatches on the format, compares the result with the size the header states, and
 * then either fails on damaged data or hands it back with its intact part. encode_image first
 * brings the picture to continuous 8-bit samples of 1, 3 or 4 channels, then picks an encoder.
 * reserve and require_within are the budget gate that format decoders pass their estimated cost
 * through before decoding.
 */
#include "core/image_codec.hpp"

#include <opencv2/imgproc.hpp>

namespace kartello::core {

namespace codec {

// The limit is checked before the shared budget is touched, so a decode over the limit takes
// nothing from it. Any exception from the hold becomes a refusal prefixed with `what`, which keeps
// the function noexcept.
std::string reserve(std::uint64_t needed, const DecodeOptions& options, const std::string& what) noexcept {
    try {
        if (needed > options.max_bytes)
            return what + " needs " + std::to_string(needed) + " bytes to decode, more than the decoding limit of " +
                   std::to_string(options.max_bytes) + " bytes";
        if (options.hold) {
            options.hold->take(needed);
            options.hold->done_taking();
        }
        return {};
    } catch (const std::exception& e) {
        return what + " " + e.what();
    }
}

void require_within(std::uint64_t needed, const DecodeOptions& options, const std::string& what) {
    std::string refusal = reserve(needed, options, what);
    if (!refusal.empty()) throw ImageDecodeError(refusal);
}

// Bgr8 yields three channels whatever is stored; Any8 keeps the stored count.
int output_channels(PixelLayout layout, int stored_channels) {
    if (layout == PixelLayout::Bgr8) return 3;
    return stored_channels;
}

}  // namespace codec

DecodedImage decode_image(ImageFormat format, const std::uint8_t* data, std::size_t size, ImageSize header,
                          const DecodeOptions& options) {
    DecodedImage out;
    switch (format) {
        case ImageFormat::Jpeg: out = codec::decode_jpeg(data, size, options); break;
        case ImageFormat::Png: out = codec::decode_png(data, size, options); break;
        case ImageFormat::Tiff: out = codec::decode_tiff(data, size, options); break;
        case ImageFormat::Webp: out = codec::decode_webp(data, size, options); break;
        case ImageFormat::Bmp: out = codec::decode_bmp(data, size, options); break;
        case ImageFormat::Pnm: out = codec::decode_pnm(data, size, options); break;
        case ImageFormat::Unknown: throw ImageDecodeError("the data is not in an image format this application reads");
    }
    // A scaled JPEG decode is smaller than its header says; everything else must match it.
    const bool scaled = format == ImageFormat::Jpeg && options.eighths != 8;
    if (!scaled && (static_cast<std::uint32_t>(out.pixels.cols) != header.width ||
                    static_cast<std::uint32_t>(out.pixels.rows) != header.height))
        throw ImageDecodeError("the decoded size does not match the size in the header");
    // An undamaged picture is intact throughout; decoders that report damage set `intact`
    // themselves.
    if (!out.damaged) out.intact = cv::Rect(0, 0, out.pixels.cols, out.pixels.rows);
    if (out.damaged && !options.keep_damaged)
        throw ImageDecodeError("the " + format_name(format) + " data is damaged: " + out.damage);
    return out;
}

std::vector<std::uint8_t> encode_image(ImageFormat format, const cv::Mat& pixels, const EncodeOptions& options) {
    if (pixels.empty()) throw CommandError("the image to encode is empty");
    cv::Mat eight;
    if (pixels.depth() == CV_8U) {
        eight = pixels;
    } else if (pixels.depth() == CV_16U) {
        // Scaling by 1/257 maps the 16-bit range exactly onto 8 bits: 65535 becomes 255 and 257
        // becomes 1.
        pixels.convertTo(eight, CV_8U, 1.0 / 257.0);
    } else {
        throw CommandError("unsupported sample type in the image to encode");
    }
    if (eight.channels() != 1 && eight.channels() != 3 && eight.channels() != 4)
        throw CommandError("unsupported channel count in the image to encode");
    // The codecs are handed a continuous buffer, so a view with gaps between its rows is copied
    // into one first.
    if (!eight.isContinuous()) eight = eight.clone();
    switch (format) {
        case ImageFormat::Jpeg: return codec::encode_jpeg(eight, options);
        case ImageFormat::Png: return codec::encode_png(eight, options);
        case ImageFormat::Tiff: return codec::encode_tiff(eight, options);
        case ImageFormat::Webp: return codec::encode_webp(eight, options);
        case ImageFormat::Bmp: return codec::encode_bmp(eight, options);
        case ImageFormat::Pnm: return encode_pnm(eight, eight.channels() == 1 ? PnmKind::Grey : PnmKind::Colour);
        case ImageFormat::Unknown: break;
    }
    throw CommandError("no encoder for this image format");
}

}  // namespace kartello::core
