#include "image_decoder.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/image_orientation.hpp"
#include "platform/regular_file.hpp"

namespace kartello::core {

namespace {

[[noreturn]] void undecodable(const std::string& path, const std::string& why) {
    throw ImageDecodeError("cannot decode " + path + ": " + why);
}

// libjpeg reports damaged data only as a warning and goes on with grey pixels, so those warnings either stop
// the decode as a failure or, for a page, mark where the intact rows end. Warnings about metadata or unusual
// but readable streams are let through.
struct JpegErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX]{};
    bool stop_on_damage = false;  // record where the damage starts instead of failing
    bool damaged = false;
    JDIMENSION rows_before_damage = 0;
    int context_rows = 0;  // output rows of one iMCU row: smoothing of the colour planes reaches that far ahead
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

bool means_damaged_data(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE: return true;
        default: return false;
    }
}

void jpeg_message(j_common_ptr cinfo, int level) {
    if (level >= 0 || !means_damaged_data(cinfo->err->msg_code)) return;
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (errors->stop_on_damage) {
        // Rows already handed out were made from data before this point; the row being decoded is not.
        const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
        errors->damaged = true;
        errors->rows_before_damage = dinfo->output_scanline;
        errors->context_rows = dinfo->max_v_samp_factor * DCTSIZE;
    }
    jpeg_fail(cinfo);
}

// Progressive files may hold any number of scans; a forged file with thousands of them would take
// minutes to decode. Real encoders write about ten.
constexpr int max_jpeg_scans = 500;

void jpeg_progress(j_common_ptr cinfo) {
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->is_decompressor && dinfo->input_scan_number > max_jpeg_scans) {
        auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        std::snprintf(errors->message, sizeof errors->message, "too many scans in the JPEG file (more than %d)",
                      max_jpeg_scans);
        std::longjmp(errors->jump, 1);
    }
}

struct JpegDecoded {
    cv::Mat image;  // grey, BGR, or inverted CMYK as libjpeg delivers it
    bool cmyk = false;
};

// The libjpeg calls, kept apart from the jump point so that nothing with a destructor is made after it.
void run_jpeg(const std::vector<std::uint8_t>& bytes, int eighths, bool grey_as_bgr, jpeg_decompress_struct& cinfo,
              jpeg_progress_mgr& progress, JpegDecoded& out) {
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;  // only after creation, which clears every field but the error manager
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        cinfo.out_color_space = JCS_CMYK;
        out.cmyk = true;
    } else if (cinfo.num_components == 1 && !grey_as_bgr) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else {
        cinfo.out_color_space = JCS_EXT_BGR;
    }
    cinfo.scale_num = static_cast<unsigned>(eighths);
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    out.image.create(static_cast<int>(cinfo.output_height), static_cast<int>(cinfo.output_width),
                     CV_8UC(cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.image.ptr(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
}

// Decodes at eighths/8 of the stored size into grey (unless `grey_as_bgr`) or BGR. Damage throws, unless
// `errors.stop_on_damage` asks to record it in `errors` instead (the pixels are then left out).
cv::Mat decode_jpeg(const std::vector<std::uint8_t>& bytes, int eighths, JpegErrors& errors, bool grey_as_bgr = false) {
    jpeg_decompress_struct cinfo{};
    jpeg_progress_mgr progress{};
    JpegDecoded out;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_fail;
    errors.manager.emit_message = jpeg_message;
    progress.progress_monitor = jpeg_progress;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        if (errors.damaged) return {};
        throw ImageDecodeError(std::string("the JPEG data cannot be decoded: ") + errors.message);
    }
    run_jpeg(bytes, eighths, grey_as_bgr, cinfo, progress, out);
    jpeg_destroy_decompress(&cinfo);
    if (!out.cmyk) return out.image;
    // Adobe writes CMYK inverted, which is what practically every CMYK JPEG holds.
    cv::Mat bgr(out.image.rows, out.image.cols, CV_8UC3);
    for (int y = 0; y < out.image.rows; ++y) {
        const uchar* s = out.image.ptr(y);
        uchar* d = bgr.ptr(y);
        for (int x = 0; x < out.image.cols; ++x, s += 4, d += 3) {
            d[0] = static_cast<uchar>((s[2] * s[3] + 127) / 255);
            d[1] = static_cast<uchar>((s[1] * s[3] + 127) / 255);
            d[2] = static_cast<uchar>((s[0] * s[3] + 127) / 255);
        }
    }
    return bgr;
}

cv::Mat decode_jpeg_or_fail(const EncodedImage& image, int eighths) {
    JpegErrors errors;
    try {
        return decode_jpeg(image.bytes, eighths, errors);
    } catch (const ImageDecodeError& e) {
        undecodable(image.path, e.what());
    }
}

cv::Mat opencv_decode(const EncodedImage& image, int flags) {
    cv::Mat decoded;
    try {
        const cv::Mat buffer(1, static_cast<int>(image.bytes.size()), CV_8UC1,
                             const_cast<std::uint8_t*>(image.bytes.data()));
        decoded = cv::imdecode(buffer, flags);
    } catch (const cv::Exception& e) {
        undecodable(image.path, e.what());
    }
    if (decoded.empty())
        undecodable(image.path, "the " + format_name(image.format) +
                                    " data is damaged or uses a variant the decoder does not support");
    return decoded;
}

}  // namespace

EncodedImage read_encoded_image(const std::string& path, DecodeLimit limit) {
    EncodedImage image;
    image.path = path;
    try {
        platform::RegularFile file(path);
        const std::uint64_t size = file.size();
        if (size > limit.max_bytes)
            undecodable(path,
                        "the file is larger than the decoding limit of " + std::to_string(limit.max_bytes) + " bytes");
        image.bytes.resize(size);
        image.bytes.resize(file.read_at(0, image.bytes.data(), image.bytes.size()));
    } catch (const platform::FileError& e) {
        throw CommandError("cannot read " + path + ": " + e.what());
    }

    image.format = format_from_content(image.bytes.data(), image.bytes.size());
    if (image.format == ImageFormat::Unknown)
        undecodable(path, image.bytes.empty() ? "the file is empty"
                                              : "the data is not in an image format this application reads");
    try {
        image.size = read_image_header(image.format, image.bytes.data(), image.bytes.size());
    } catch (const ImageHeaderError& e) {
        undecodable(path, e.what());
    }
    const std::uint64_t needed = std::uint64_t{image.size.width} * image.size.height * limit.bytes_per_pixel;
    if (needed > limit.max_bytes)
        undecodable(path, "the image is " + std::to_string(image.size.width) + " by " +
                              std::to_string(image.size.height) + " pixels and needs " + std::to_string(needed) +
                              " bytes, more than the decoding limit of " + std::to_string(limit.max_bytes) + " bytes");
    return image;
}

namespace {

int orientation_of(const EncodedImage& image) {
    return image.format == ImageFormat::Jpeg ? jpeg_orientation(image.bytes.data(), image.bytes.size()) : 1;
}

}  // namespace

cv::Mat decode_strict(const EncodedImage& image) {
    // Every channel and bit depth kept, for the RGBA conversion.
    cv::Mat decoded =
        image.format == ImageFormat::Jpeg ? decode_jpeg_or_fail(image, 8) : opencv_decode(image, cv::IMREAD_UNCHANGED);
    if (static_cast<std::uint32_t>(decoded.cols) != image.size.width ||
        static_cast<std::uint32_t>(decoded.rows) != image.size.height)
        undecodable(image.path, "the decoded size does not match the size in the header");
    return apply_orientation(decoded, orientation_of(image));
}

DecodedPage decode_page_bgr(const std::string& path, DecodeLimit limit) {
    return decode_page_bgr(read_encoded_image(path, limit));
}

DecodedPage decode_page_bgr(const EncodedImage& image) {
    const std::string& path = image.path;
    DecodedPage page;
    if (image.format == ImageFormat::Jpeg) {
        // An intact page is decoded once, straight into BGR, with the settings OpenCV's imread uses (libjpeg's
        // defaults with BGR output), so it gives the same pixels at the cost of one decode.
        JpegErrors errors;
        errors.stop_on_damage = true;
        cv::Mat decoded;
        try {
            decoded = decode_jpeg(image.bytes, 8, errors, true);
        } catch (const ImageDecodeError& e) {
            undecodable(path, e.what());
        }
        if (!errors.damaged && decoded.type() == CV_8UC3) {
            if (static_cast<std::uint32_t>(decoded.cols) != image.size.width ||
                static_cast<std::uint32_t>(decoded.rows) != image.size.height)
                undecodable(path, "the decoded size does not match the size in the header");
            page.bgr = apply_orientation(decoded, orientation_of(image));
            page.complete_rows = page.bgr.rows;
            return page;
        }
        decoded.release();
        // Damaged data: a quick pass at an eighth of the size finds where intact data ends, since OpenCV's
        // decode fills damaged rows with grey without a word. Its rows map to 8 rows of the page each; at full
        // size the colour planes are smoothed across one more iMCU row, so those rows are not counted as intact.
        errors = JpegErrors{};
        errors.stop_on_damage = true;
        try {
            decode_jpeg(image.bytes, 1, errors);
        } catch (const ImageDecodeError& e) {
            undecodable(path, e.what());
        }
        if (errors.damaged) {
            page.damaged = true;
            const std::int64_t intact = std::int64_t{errors.rows_before_damage} * 8 - errors.context_rows;
            page.complete_rows = static_cast<int>(std::clamp<std::int64_t>(intact, 0, image.size.height));
        }
    }
    // Other formats, and damaged JPEG pages, come from OpenCV as the page was always decoded, turned by the one
    // orientation rule. A damaged page is taken as stored, so that its intact rows stay the top rows.
    page.bgr = opencv_decode(image, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (!page.damaged) page.bgr = apply_orientation(page.bgr, orientation_of(image));
    page.complete_rows = page.damaged ? std::min(page.complete_rows, page.bgr.rows) : page.bgr.rows;
    return page;
}

cv::Mat decode_preview_bgr(const std::string& path, DecodeLimit limit, const std::function<int(ImageSize)>& eighths) {
    const EncodedImage image = read_encoded_image(path, limit);
    if (image.format != ImageFormat::Jpeg)
        return opencv_decode(image, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    const int orientation = orientation_of(image);
    // The scale is chosen for the picture as shown: orientations 5 to 8 swap its sides.
    const ImageSize shown = orientation >= 5 ? ImageSize{image.size.height, image.size.width} : image.size;
    const int scale = std::clamp(eighths(shown), 1, 8);
    cv::Mat decoded = decode_jpeg_or_fail(image, scale);
    if (decoded.channels() == 1) cv::cvtColor(decoded, decoded, cv::COLOR_GRAY2BGR);
    return apply_orientation(decoded, orientation);
}

}  // namespace kartello::core
