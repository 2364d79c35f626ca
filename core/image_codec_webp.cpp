// WebP on libwebp.
#include <string>

#include <webp/decode.h>
#include <webp/encode.h>

#include "core/image_codec.hpp"

namespace kartello::core::codec {

namespace {

// Maps libwebp's failure codes to words for the error messages; any code not listed shows as
// "error " followed by its numeric value.
std::string status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "the bitstream is damaged";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends before its image data does";
        default: return "error " + std::to_string(static_cast<int>(status));
    }
}

// Owns the incremental decoder so that WebPIDelete runs on every way out of decode_webp, the
// throws included; it stays null, and nothing is deleted, when WebPINewRGB fails.
struct IncrementalDecoder {
    WebPIDecoder* decoder = nullptr;
    ~IncrementalDecoder() {
        if (decoder) WebPIDelete(decoder);
    }
};

}  // namespace

DecodedImage decode_webp(const std::uint8_t* data, std::size_t size, const DecodeOptions& options) {
    WebPBitstreamFeatures features;
    // Only the header is read here, so a damaged or animated file is refused before any pixel
    // memory is taken.
    const VP8StatusCode probed = WebPGetFeatures(data, size, &features);
    if (probed != VP8_STATUS_OK) throw ImageDecodeError("the WebP data cannot be decoded: " + status_text(probed));
    if (features.has_animation) throw ImageDecodeError("the WebP file is an animation");
    // Four channels (BGRA) only when the caller accepts any 8-bit layout and the file has alpha; a
    // Bgr8 request always gets three, dropping any alpha.
    const int channels = options.layout == PixelLayout::Any8 && features.has_alpha ? 4 : 3;
    // The pixels, and for a lossless file the decoder's own plane of 32-bit pixels.
    const auto area = static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height);
    // libwebp's format 2 is lossless. For example, a 1000 by 800 lossless file decoded to 3
    // channels needs 2,400,000 + 3,200,000 + 64,000 = 5,664,000 bytes.
    const std::uint64_t needed = area * static_cast<unsigned>(channels) + (features.format == 2 ? area * 4 : 0) +
                                 static_cast<std::uint64_t>(features.width) * 64;
    require_within(
        needed, options,
        "the WebP image (" + std::to_string(features.width) + " by " + std::to_string(features.height) + " pixels)");

    DecodedImage decoded;
    decoded.pixels.create(features.height, features.width, CV_8UC(channels));
    // Decoded incrementally into our buffer, so that a file that ends early still tells how many rows it held.
    IncrementalDecoder idec;
    // The decoder writes straight into the Mat's memory, using its total size and its row stride,
    // so no copy is made afterwards.
    idec.decoder =
        WebPINewRGB(channels == 4 ? MODE_BGRA : MODE_BGR, decoded.pixels.data,
                    decoded.pixels.total() * decoded.pixels.elemSize(), static_cast<int>(decoded.pixels.step[0]));
    if (!idec.decoder) throw ImageDecodeError("no memory for the WebP decoder");
    // All the data is given in one update: OK means the image is complete, and SUSPENDED means the
    // data ran out before the last row.
    const VP8StatusCode status = WebPIUpdate(idec.decoder, data, size);
    if (status == VP8_STATUS_OK) return decoded;
    int last_row = 0, width = 0, height = 0, stride = 0;
    if (status == VP8_STATUS_SUSPENDED) {
        // last_row counts the rows already written; if the decoder cannot report it, no row counts
        // as intact.
        if (!WebPIDecGetRGB(idec.decoder, &last_row, &width, &height, &stride)) last_row = 0;
    } else if (!options.keep_damaged) {
        throw ImageDecodeError("the WebP data cannot be decoded: " + status_text(status));
    }
    decoded.damaged = true;
    decoded.damage = status == VP8_STATUS_SUSPENDED ? "the file ends before its image data does" : status_text(status);
    // For example, a 1650-row image that stops after row 700 gives an intact rectangle of the full
    // width and 700 rows; rows 700 to 1649 are zeroed below, so no partial decoder output
    // survives.
    decoded.intact = cv::Rect(0, 0, decoded.pixels.cols, std::max(0, last_row));
    decoded.pixels.rowRange(decoded.intact.height, decoded.pixels.rows).setTo(cv::Scalar::all(0));
    return decoded;
}

// The options are ignored: the output is always lossless.
std::vector<std::uint8_t> encode_webp(const cv::Mat& pixels, const EncodeOptions&) {
    // Lossless, as OpenCV's imwrite writes WebP without a quality.
    cv::Mat colour = pixels;
    // libwebp only takes BGR or BGRA, so a grey image becomes three equal channels; a 3- or
    // 4-channel image is passed on unchanged.
    if (pixels.channels() == 1) cv::merge(std::vector<cv::Mat>{pixels, pixels, pixels}, colour);
    std::uint8_t* out = nullptr;
    const int stride = static_cast<int>(colour.step[0]);
    const std::size_t size = colour.channels() == 4
                                 ? WebPEncodeLosslessBGRA(colour.data, colour.cols, colour.rows, stride, &out)
                                 : WebPEncodeLosslessBGR(colour.data, colour.cols, colour.rows, stride, &out);
    // A zero size or a null buffer both count as failure; the buffer libwebp may have allocated is
    // freed before the throw.
    if (size == 0 || !out) {
        WebPFree(out);
        throw CommandError("the WebP encoder refused the image");
    }
    // The bytes are copied out of libwebp's buffer, which is then freed.
    std::vector<std::uint8_t> bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

}  // namespace kartello::core::codec
