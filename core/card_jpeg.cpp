/*
 * Encodes card pictures as JPEG and writes them to disk. encode_card_jpeg turns RGBA into BGR by
 * scaling each colour by alpha. It then sends the default sampling to the application's own
 * encoder, and any other sampling to TurboJPEG, whose output gets the density set afterwards.
 * write_card_rgba sends non-JPEG paths to write_rgba and JPEG paths through encode_card_jpeg and
 * replace_file_bytes. jpeg_sampling reads only a JPEG header and maps TurboJPEG's sampling code
 * back to ChromaSampling.
 */
#include "card_jpeg.hpp"

#include <cmath>
#include <memory>
#include <string>

#include <turbojpeg.h>

#include "command_error.hpp"
#include "image_codec.hpp"
#include "image_file.hpp"
#include "platform/safe_write.hpp"

namespace kartello::core {

namespace {

using Handle = std::unique_ptr<void, decltype(&tjDestroy)>;

// Every enumerator has a case; the value after the switch is reached only for a value outside the
// enum.
int tj_sampling(ChromaSampling sampling) {
    switch (sampling) {
        case ChromaSampling::S444: return TJSAMP_444;
        case ChromaSampling::S422: return TJSAMP_422;
        case ChromaSampling::S420: return TJSAMP_420;
        case ChromaSampling::Gray: return TJSAMP_GRAY;
        case ChromaSampling::S440: return TJSAMP_440;
        case ChromaSampling::S411: return TJSAMP_411;
    }
    return TJSAMP_420;
}

// Alpha composited onto opaque black, as the other JPEG writes of the edit commands do.
cv::Mat flatten_onto_black_bgr(const cv::Mat& rgba) {
    cv::Mat bgr(rgba.rows, rgba.cols, CV_8UC3);
    for (int y = 0; y < rgba.rows; ++y) {
        const uchar* s = rgba.ptr(y);
        uchar* d = bgr.ptr(y);
        for (int x = 0; x < rgba.cols; ++x, s += 4, d += 3) {
            // Input is R, G, B, A and d[2 - k] writes it as B, G, R. The + 127 rounds to nearest:
            // 200 at alpha 255 stays 200, at alpha 128 gives (25600 + 127) / 255 = 100, and alpha
            // 0 gives black.
            const unsigned a = s[3];
            for (int k = 0; k < 3; ++k) d[2 - k] = static_cast<uchar>((s[k] * a + 127) / 255);
        }
    }
    return bgr;
}

}  // namespace

PixelDensity density_of(const Resolution& resolution) {
    // An unknown resolution, or one above 65535 dpi on either axis, states no density; otherwise
    // each axis is rounded, so 299.6 dpi becomes 300.
    if (!resolution.known() || resolution.x_dpi > 65535 || resolution.y_dpi > 65535) return {};
    return {static_cast<std::uint32_t>(std::lround(resolution.x_dpi)),
            static_cast<std::uint32_t>(std::lround(resolution.y_dpi))};
}

std::vector<std::uint8_t> encode_card_jpeg(const cv::Mat& image, PixelDensity density, ChromaSampling sampling) {
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 3 && image.channels() != 4))
        throw CommandError("the card image to encode is not 8-bit colour");
    // For three-channel input, `pixels` shares `image`'s data.
    cv::Mat pixels = image.channels() == 4 ? flatten_onto_black_bgr(image) : image;
    if (sampling == card_jpeg_sampling) {
        // The application's own encoder, which writes 4:2:0 and the resolution itself.
        EncodeOptions options;
        options.jpeg_quality = card_jpeg_quality;
        options.resolution = {static_cast<double>(density.x), static_cast<double>(density.y)};
        return encode_image(ImageFormat::Jpeg, pixels, options);
    }
    // Other samplings (a turned card keeps its own) through TurboJPEG, with the same tables and DCT.
    if (!pixels.isContinuous()) pixels = pixels.clone();
    Handle handle(tjInitCompress(), tjDestroy);
    if (!handle) throw CommandError("cannot start the JPEG encoder");
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), pixels.data, pixels.cols, 0, pixels.rows, TJPF_BGR, &buffer, &size,
                    tj_sampling(sampling), card_jpeg_quality, TJFLAG_ACCURATEDCT) != 0) {
        // The message is read while the handle still lives; the buffer is freed on failure too.
        const std::string why = tjGetErrorStr2(handle.get());
        tjFree(buffer);
        throw CommandError("the JPEG encoder refused the image: " + why);
    }
    // Copied into a vector so that TurboJPEG's own buffer can be released at once.
    std::vector<std::uint8_t> jpeg(buffer, buffer + size);
    tjFree(buffer);
    set_jpeg_density(jpeg, density);
    return jpeg;
}

void write_card_rgba(const std::string& path, const cv::Mat& rgba, PixelDensity density, ChromaSampling sampling) {
    require_writable_format(path);
    // The format check comes first; a non-JPEG extension goes to write_rgba unchanged.
    if (format_from_extension(path) != ImageFormat::Jpeg) return write_rgba(path, rgba);
    if (rgba.empty()) throw CommandError("cannot write " + path + ": the image to write is empty");
    std::vector<std::uint8_t> jpeg;
    try {
        jpeg = encode_card_jpeg(rgba, density, sampling);
    } catch (const CommandError& e) {
        // Encoder failures are reported with the path they were meant for.
        throw CommandError("cannot write " + path + ": " + e.what());
    }
    replace_file_bytes(path, jpeg);
}

void replace_file_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    try {
        platform::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                             platform::WriteMode::Replace);
    } catch (const platform::WriteError& e) {
        // Platform write failures become the command's own error type.
        throw CommandError(e.what());
    }
}

std::optional<ChromaSampling> jpeg_sampling(const std::vector<std::uint8_t>& jpeg) {
    Handle handle(tjInitDecompress(), tjDestroy);
    if (!handle) return std::nullopt;
    int width = 0, height = 0, sampling = 0, colourspace = 0;
    // Only the header is parsed; width, height and colour space are filled but not used.
    if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &width, &height, &sampling, &colourspace) != 0)
        return std::nullopt;
    switch (sampling) {
        case TJSAMP_444: return ChromaSampling::S444;
        case TJSAMP_422: return ChromaSampling::S422;
        case TJSAMP_420: return ChromaSampling::S420;
        case TJSAMP_GRAY: return ChromaSampling::Gray;
        case TJSAMP_440: return ChromaSampling::S440;
        case TJSAMP_411: return ChromaSampling::S411;
        // Any other sampling code gives nothing, as does an unreadable header.
        default: return std::nullopt;
    }
}

}  // namespace kartello::core
