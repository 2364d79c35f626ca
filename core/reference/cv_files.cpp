/*
 * Adapts the application's own decoders and encoders to OpenCV-style calls. imread loads the whole
 * file into memory and hands the bytes to imdecode; imwrite takes the format from the path's last
 * extension and writes whatever imencode produced. Every codec exception is caught here, so
 * callers see only an empty picture or `false`.
 */
#include "core/reference/cv_files.hpp"

#include <fstream>
#include <iterator>

#include <opencv2/imgproc.hpp>

#include "core/image_codec.hpp"
#include "core/image_decoder.hpp"
#include "core/image_orientation.hpp"

namespace kartello::cvfiles {

using core::ImageFormat;

cv::Mat imdecode(const std::vector<std::uint8_t>& bytes, int flags) {
    try {
        // The format is judged from the bytes alone, so imdecode works on buffers that have no
        // name.
        const ImageFormat format = core::format_from_content(bytes.data(), bytes.size());
        const core::ImageSize size = core::read_image_header(format, bytes.data(), bytes.size());
        core::DecodeOptions options;
        // Only the exact value IMREAD_UNCHANGED keeps the stored layout. Every other flag value,
        // including IMREAD_GRAYSCALE and IMREAD_COLOR with IMREAD_IGNORE_ORIENTATION, decodes to
        // 8-bit BGR.
        options.layout = flags == IMREAD_UNCHANGED ? core::PixelLayout::Any8 : core::PixelLayout::Bgr8;
        options.max_bytes = core::decode_cost_bytes;
        // As OpenCV's codecs did: a damaged JPEG gives libjpeg's fill after the damage, other formats nothing.
        options.keep_damaged = format == ImageFormat::Jpeg;
        cv::Mat pixels = core::decode_image(format, bytes.data(), bytes.size(), size, options).pixels;
        // IMREAD_GRAYSCALE is 0, so it has no orientation bit and grey reads are turned upright
        // too. The test is on bit 128, so 129 (colour without orientation) is also honoured.
        if (format == ImageFormat::Jpeg && flags != IMREAD_UNCHANGED && !(flags & IMREAD_IGNORE_ORIENTATION))
            pixels = core::apply_orientation(pixels, core::jpeg_orientation(bytes.data(), bytes.size()));
        // Grey needs the exact value 0: a flag of 128 alone yields an unrotated BGR picture.
        if (flags == IMREAD_GRAYSCALE) cv::cvtColor(pixels, pixels, cv::COLOR_BGR2GRAY);
        return pixels;
    } catch (const std::exception&) {
        return {};
    }
}

cv::Mat imread(const std::string& path, int flags) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // The whole file is read at once. The extra parentheses keep the declaration from being parsed
    // as a function.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return imdecode(bytes, flags);
}

bool imencode(const std::string& ext, const cv::Mat& image, std::vector<std::uint8_t>& bytes,
              const std::vector<int>& params) {
    // format_from_extension takes a file name, so a stem is put before `ext`, which carries its
    // dot (for example ".png" becomes "x.png").
    const ImageFormat format = core::format_from_extension("x" + ext);
    core::EncodeOptions options;
    // `params` is read as key/value pairs. A trailing key without a value and any unknown key are
    // ignored, and a repeated key keeps its last value.
    for (std::size_t i = 0; i + 1 < params.size(); i += 2) {
        if (params[i] == IMWRITE_JPEG_QUALITY) options.jpeg_quality = params[i + 1];
        if (params[i] == IMWRITE_JPEG_PROGRESSIVE) options.jpeg_progressive = params[i + 1] != 0;
        if (params[i] == IMWRITE_PNG_COMPRESSION) options.png_compression = params[i + 1];
    }
    try {
        if (format == ImageFormat::Pnm) {
            // ".pbm" always gives a bitmap; ".pgm" or a one-channel image gives grey; anything
            // else is written as colour.
            const bool grey = ext == ".pgm" || image.channels() == 1;
            bytes = core::encode_pnm(image, ext == ".pbm" ? core::PnmKind::Bitmap
                                            : grey        ? core::PnmKind::Grey
                                                          : core::PnmKind::Colour);
        } else {
            bytes = core::encode_image(format, image, options);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool imwrite(const std::string& path, const cv::Mat& image, const std::vector<int>& params) {
    const auto dot = path.rfind('.');
    std::vector<std::uint8_t> bytes;
    // A path with no dot fails before any file is opened or created.
    if (dot == std::string::npos || !imencode(path.substr(dot), image, bytes, params)) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream's state covers both a file that could not be opened and a write that failed.
    return static_cast<bool>(out);
}

}  // namespace kartello::cvfiles
