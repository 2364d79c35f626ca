/*
 * Pixel plumbing for the edit commands. probe_or_report reads a header and reports a failure as an
 * "error : " line on out. read_rgba then decodes the file strictly and turns it into 8-bit RGBA.
 * make_canvas and composite_over build results on transparent RGBA canvases, and write_rgba
 * encodes by the output name's extension and replaces the file. read_rgba takes the size
 * probe_or_report returned and refuses bytes that no longer match it, and failures while encoding
 * or writing surface as CommandError naming the path.
 */
#include "image_file.hpp"

#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "card_jpeg.hpp"
#include "command_error.hpp"
#include "core/image_codec.hpp"
#include "platform/safe_write.hpp"
#include "platform/utf8_path.hpp"

namespace kartello::core {

namespace {

std::string lower_extension(const std::string& path) {
    std::string ext = platform::utf8_from_path(platform::path_from_utf8(path).extension());
    // Each char goes through unsigned char before tolower, so bytes above 127 are not passed as
    // negative values; ".PGM" then compares equal to ".pgm".
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

[[noreturn]] void write_failed(const std::string& path, const std::string& why) {
    throw CommandError("cannot write " + path + ": " + why);
}

// Alpha composited onto opaque black, for formats without an alpha channel.
cv::Mat flatten_onto_black_bgr(const cv::Mat& rgba) {
    cv::Mat bgr(rgba.rows, rgba.cols, CV_8UC3);
    for (int y = 0; y < rgba.rows; ++y) {
        const uchar* s = rgba.ptr(y);
        uchar* d = bgr.ptr(y);
        for (int x = 0; x < rgba.cols; ++x, s += 4, d += 3) {
            const unsigned a = s[3];
            // Each colour is multiplied by alpha with rounding, and R and B swap places for BGR:
            // red 200 at alpha 128 gives (200*128 + 127)/255 = 100.
            d[0] = static_cast<uchar>((s[2] * a + 127) / 255);
            d[1] = static_cast<uchar>((s[1] * a + 127) / 255);
            d[2] = static_cast<uchar>((s[0] * a + 127) / 255);
        }
    }
    return bgr;
}

}  // namespace

std::optional<ImageSize> probe_or_report(const std::string& path, std::ostream& out) {
    try {
        // Only header errors are reported this way, and the caller then writes nothing; any other
        // exception propagates.
        return read_image_header(path);
    } catch (const ImageHeaderError& e) {
        out << "error : " << e.what() << '\n' << std::flush;
        return std::nullopt;
    }
}

cv::Mat to_rgba(const cv::Mat& decoded) {
    cv::Mat eight;
    if (decoded.depth() == CV_8U) {
        eight = decoded;
    } else if (decoded.depth() == CV_16U) {
        // 16-bit samples are scaled by 1/257, so 65535 becomes 255.
        decoded.convertTo(eight, CV_8U, 1.0 / 257.0);
    } else {
        throw CommandError("unsupported sample type in the decoded image");
    }
    cv::Mat rgba;
    switch (eight.channels()) {
        // Grey and BGR input get alpha 255, that is, fully opaque.
        case 1: cv::cvtColor(eight, rgba, cv::COLOR_GRAY2RGBA); break;
        case 3: cv::cvtColor(eight, rgba, cv::COLOR_BGR2RGBA); break;
        case 4: cv::cvtColor(eight, rgba, cv::COLOR_BGRA2RGBA); break;
        default: throw CommandError("unsupported channel count in the decoded image");
    }
    return rgba;
}

cv::Mat read_rgba(const std::string& path, ImageSize header) {
    // The edit limit allows 4 bytes per pixel, the size of the RGBA result.
    const EncodedImage image = read_encoded_image(path, edit_decode_limit);
    // The bytes in hand must still be the image the probe saw.
    if (image.format != format_from_extension(path) || image.size.width != header.width ||
        image.size.height != header.height)
        throw ImageDecodeError("cannot decode " + path + ": the file changed while it was read");
    return to_rgba(decode_strict(image));
}

cv::Mat make_canvas(std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t max_side = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    // Each side must fit an int for the Mat; the product cannot overflow 64 bits since both sides
    // are at most INT_MAX. At most 134,217,728 pixels (512 MiB / 4) are allowed, so 12000 by 12000
    // is refused.
    if (width > max_side || height > max_side || width * height > decode_limit_bytes / 4)
        throw CommandError("the image would be " + std::to_string(width) + " by " + std::to_string(height) +
                           " pixels, more than the limit of " + std::to_string(decode_limit_bytes) + " bytes");
    // The canvas starts fully transparent black.
    return cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_8UC4, cv::Scalar::all(0));
}

void composite_over(cv::Mat& canvas, const cv::Mat& src, std::uint64_t x, std::uint64_t y) {
    const auto canvas_w = static_cast<std::uint64_t>(canvas.cols);
    const auto canvas_h = static_cast<std::uint64_t>(canvas.rows);
    // src must be 8-bit RGBA. An offset outside the canvas draws nothing, and the part of src past
    // the canvas's right or bottom edge is clipped.
    if (x >= canvas_w || y >= canvas_h) return;
    const int cols = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(src.cols), canvas_w - x));
    const int rows = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(src.rows), canvas_h - y));
    for (int r = 0; r < rows; ++r) {
        const uchar* s = src.ptr(r);
        uchar* d = canvas.ptr(static_cast<int>(y) + r) + x * 4;
        for (int c = 0; c < cols; ++c, s += 4, d += 4) {
            const unsigned sa = s[3];
            // Opaque source pixels are copied and transparent ones skipped, leaving the blend for
            // partial alpha.
            if (sa == 255) {
                std::memcpy(d, s, 4);
                continue;
            }
            if (sa == 0) continue;
            // "Over" in 0..255 fixed point: out_a = sa + da(1 - sa); out_c = (sc sa + dc da (1 - sa)) / out_a.
            const unsigned da = d[3];
            // For example, sa 128 over da 255 gives dw 32385 and out_a255 65025, so alpha stays
            // 255; a source colour of 200 over 0 gives (200*128*255 + 32512)/65025 = 100. Every
            // term stays below 2^25, so unsigned does not overflow.
            const unsigned dw = da * (255 - sa);  // scaled by 255
            const unsigned out_a255 = sa * 255 + dw;
            for (int k = 0; k < 3; ++k)
                d[k] = static_cast<uchar>((s[k] * sa * 255 + d[k] * dw + out_a255 / 2) / out_a255);
            d[3] = static_cast<uchar>((out_a255 + 127) / 255);
        }
    }
}

void require_writable_format(const std::string& path) {
    if (format_from_extension(path) == ImageFormat::Unknown)
        throw CommandError("cannot write " + path + ": the file name's extension names no image format");
}

void write_rgba(const std::string& path, const cv::Mat& rgba) {
    require_writable_format(path);
    if (rgba.empty()) write_failed(path, "the image to write is empty");
    const ImageFormat format = format_from_extension(path);
    const std::string ext = lower_extension(path);
    cv::Mat pixels;
    std::vector<std::uint8_t> encoded;
    try {
        switch (format) {
            case ImageFormat::Png:
            case ImageFormat::Tiff:
            case ImageFormat::Webp:
                // These three formats keep alpha, in OpenCV's BGRA order.
                cv::cvtColor(rgba, pixels, cv::COLOR_RGBA2BGRA);
                encoded = encode_image(format, pixels);
                break;
            case ImageFormat::Jpeg: {
                EncodeOptions options;
                options.jpeg_quality = card_jpeg_quality;
                encoded = encode_image(format, flatten_onto_black_bgr(rgba), options);
                break;
            }
            case ImageFormat::Pnm:
                pixels = flatten_onto_black_bgr(rgba);
                // The extension picks the PNM kind: .pbm a bitmap, .pgm grey, and any other PNM
                // extension colour.
                encoded = encode_pnm(pixels, ext == ".pbm"   ? PnmKind::Bitmap
                                             : ext == ".pgm" ? PnmKind::Grey
                                                             : PnmKind::Colour);
                break;
            // Every remaining format is flattened onto black, like JPEG but with default options.
            default: encoded = encode_image(format, flatten_onto_black_bgr(rgba)); break;
        }
    } catch (const CommandError& e) {
        write_failed(path, e.what());
    } catch (const cv::Exception& e) {
        write_failed(path, e.what());
    }
    try {
        // The file is replaced only once the whole encoded image is in memory.
        platform::write_file(path, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()),
                             platform::WriteMode::Replace);
    } catch (const platform::WriteError& e) {
        throw CommandError(e.what());
    }
}

}  // namespace kartello::core
