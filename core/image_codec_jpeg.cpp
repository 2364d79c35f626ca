// JPEG on libjpeg (libjpeg-turbo's implementation of the libjpeg API).
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "core/image_codec.hpp"

namespace kartello::core::codec {

namespace {

// Progressive files may hold any number of scans, each a pass over the coefficients of the components it
// covers. Real encoders write about ten; the caps bound the work a forged file can ask for: the scan count,
// and the blocks all scans together visit (2^27 is some forty passes over a 1200 dpi letter page in colour,
// a few seconds of decoding).
constexpr int max_jpeg_scans = 500;
constexpr std::uint64_t max_jpeg_scan_blocks = std::uint64_t{1} << 27;

// libjpeg reports damaged data only as a warning and goes on with grey pixels: those warnings either stop the
// decode as a failure or, when the caller keeps damaged pictures, mark where the intact rows end. Warnings
// about metadata or unusual but readable streams are let through.
struct JpegState {
    jpeg_error_mgr manager{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX]{};
    bool keep_damaged = false;
    bool damaged = false;
    char damage[JMSG_LENGTH_MAX]{};
    JDIMENSION rows_before_damage = 0;
    int last_scan = 0;
    std::uint64_t scan_blocks = 0;
};

JpegState& state_of(j_common_ptr cinfo) { return *reinterpret_cast<JpegState*>(cinfo->err); }

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
    (*cinfo->err->format_message)(cinfo, state_of(cinfo).message);
    std::longjmp(state_of(cinfo).jump, 1);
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
    JpegState& state = state_of(cinfo);
    if (!state.keep_damaged) jpeg_fail(cinfo);
    if (state.damaged) return;
    // Rows already handed out were made from data before this point: libjpeg decodes an iMCU row (a band of
    // block rows) before it hands out the rows above it that its colour smoothing reaches. In a file of several
    // scans every row still lacked data from the later scans: nothing is whole.
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    state.damaged = true;
    (*cinfo->err->format_message)(cinfo, state.damage);
    state.rows_before_damage = jpeg_has_multiple_scans(dinfo) ? 0 : dinfo->output_scanline;
}

void jpeg_progress(j_common_ptr cinfo) {
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (!dinfo->is_decompressor) return;
    JpegState& state = state_of(cinfo);
    if (dinfo->input_scan_number == state.last_scan) return;
    state.last_scan = dinfo->input_scan_number;
    if (dinfo->input_scan_number > max_jpeg_scans) {
        std::snprintf(state.message, sizeof state.message, "too many scans in the JPEG file (more than %d)",
                      max_jpeg_scans);
        std::longjmp(state.jump, 1);
    }
    for (int i = 0; i < dinfo->comps_in_scan; ++i) {
        const jpeg_component_info* comp = dinfo->cur_comp_info[i];
        if (comp) state.scan_blocks += std::uint64_t{comp->width_in_blocks} * comp->height_in_blocks;
    }
    if (state.scan_blocks > max_jpeg_scan_blocks) {
        std::snprintf(state.message, sizeof state.message,
                      "too many scans in the JPEG file for its size (its scans visit more than %llu blocks)",
                      static_cast<unsigned long long>(max_jpeg_scan_blocks));
        std::longjmp(state.jump, 1);
    }
}

// The file's bytes as libjpeg's data source. Past their end libjpeg is told the data ended early and gets an end
// marker, after which it decodes zeros; in the second pass over a damaged file it first gets bytes of its own
// that decode differently, so that the rows both passes decode alike are those made from the file alone.
struct MemorySource {
    jpeg_source_mgr pub{};
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool other_fill = false;
    int fills = 0;
    JOCTET fill[4096]{};
    JOCTET end[2] = {0xFF, 0xD9};
};

void source_init(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    src->pub.next_input_byte = src->data;
    src->pub.bytes_in_buffer = src->size;
}

boolean source_fill(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (src->fills++ == 0) WARNMS(cinfo, JWRN_JPEG_EOF);
    if (src->other_fill && src->fills <= 64) {
        for (std::size_t i = 0; i < sizeof src->fill; ++i) src->fill[i] = static_cast<JOCTET>(0x5A + 37 * i % 160);
        src->pub.next_input_byte = src->fill;
        src->pub.bytes_in_buffer = sizeof src->fill;
    } else {
        src->pub.next_input_byte = src->end;
        src->pub.bytes_in_buffer = 2;
    }
    return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        source_fill(cinfo);
    }
    if (count > 0) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
    }
}

void source_term(j_decompress_ptr) {}

struct JpegOut {
    MemorySource source;
    const cv::Mat* compare_to = nullptr;  // the second pass: compare rows with the first pass's instead of keeping them
    int first_difference = -1;
    cv::Mat image;
    cv::Mat cmyk_row;  // one row as libjpeg delivers CMYK, converted into `image` row by row
    bool cmyk = false;
    Resolution resolution;
    std::string over_limit;  // set when the decode would pass the limit (no exception across libjpeg)
};

// Adobe writes CMYK inverted, which is what practically every CMYK JPEG holds.
void cmyk_to_bgr(const uchar* s, uchar* d, int width) {
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
        d[0] = static_cast<uchar>((s[2] * s[3] + 127) / 255);
        d[1] = static_cast<uchar>((s[1] * s[3] + 127) / 255);
        d[2] = static_cast<uchar>((s[0] * s[3] + 127) / 255);
    }
}

// The libjpeg calls, kept apart from the jump point so that nothing with a destructor is made after it.
void run_jpeg(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, jpeg_decompress_struct& cinfo,
              JpegState& state, JpegOut& out) {
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &state.progress;  // only after creation, which clears every field but the error manager
    out.source.data = data;
    out.source.size = size;
    out.source.pub.init_source = source_init;
    out.source.pub.fill_input_buffer = source_fill;
    out.source.pub.skip_input_data = source_skip;
    out.source.pub.resync_to_restart = jpeg_resync_to_restart;
    out.source.pub.term_source = source_term;
    cinfo.src = &out.source.pub;
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
        const double per_inch = cinfo.density_unit == 1 ? 1.0 : cinfo.density_unit == 2 ? 2.54 : 0.0;
        out.resolution = {cinfo.X_density * per_inch, cinfo.Y_density * per_inch};
    }
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        cinfo.out_color_space = JCS_CMYK;
        out.cmyk = true;
    } else if (cinfo.num_components == 1 && options.layout == PixelLayout::Any8) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else {
        cinfo.out_color_space = JCS_EXT_BGR;
    }
    cinfo.scale_num = static_cast<unsigned>(options.eighths);
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);

    // What the decode really holds: the pixels handed out, a progressive file's coefficients of every component
    // (two bytes a coefficient, whatever the output scale), and the row buffers.
    const int channels = out.cmyk ? 3 : cinfo.out_color_components;
    const std::uint64_t pixels = std::uint64_t{cinfo.output_width} * cinfo.output_height * channels;
    std::uint64_t coefficients = 0;
    if (cinfo.progressive_mode || cinfo.arith_code)
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            const std::uint64_t rows =
                (comp.height_in_blocks + comp.v_samp_factor) / comp.v_samp_factor * comp.v_samp_factor;
            coefficients += std::uint64_t{comp.width_in_blocks + comp.h_samp_factor} * rows * DCTSIZE2 * sizeof(JCOEF);
        }
    const std::uint64_t rows =
        std::uint64_t{cinfo.image_width} * cinfo.num_components * cinfo.max_v_samp_factor * DCTSIZE * 4;
    const std::uint64_t needed = pixels + coefficients + rows;
    out.over_limit =
        reserve(needed, options,
                "the JPEG image (" + std::to_string(cinfo.image_width) + " by " + std::to_string(cinfo.image_height) +
                    " pixels, " + std::to_string(cinfo.num_components) +
                    (cinfo.progressive_mode ? " components, progressive)" : " components)"));
    if (!out.over_limit.empty()) return;
    // libjpeg's own allocations (the coefficients among them) stay within what is left of the limit.
    cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(options.max_bytes - pixels, 0x7fffffff));

    jpeg_start_decompress(&cinfo);
    const bool comparing = out.compare_to != nullptr;
    out.image.create(comparing ? 1 : static_cast<int>(cinfo.output_height), static_cast<int>(cinfo.output_width),
                     CV_8UC(channels));
    if (out.cmyk) out.cmyk_row.create(1, static_cast<int>(cinfo.output_width), CV_8UC4);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        uchar* target = out.image.ptr(comparing ? 0 : y);
        JSAMPROW row = out.cmyk ? out.cmyk_row.ptr() : target;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
        if (out.cmyk) cmyk_to_bgr(out.cmyk_row.ptr(), target, out.image.cols);
        if (comparing && std::memcmp(target, out.compare_to->ptr(y), out.image.cols * out.image.elemSize()) != 0) {
            out.first_difference = y;
            jpeg_abort_decompress(&cinfo);
            return;
        }
    }
    jpeg_finish_decompress(&cinfo);
}

// One pass of libjpeg over the data. Throws ImageDecodeError for data it cannot decode.
void jpeg_pass(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, JpegState& state,
               JpegOut& out) {
    jpeg_decompress_struct cinfo{};
    state.keep_damaged = options.keep_damaged;
    cinfo.err = jpeg_std_error(&state.manager);
    state.manager.error_exit = jpeg_fail;
    state.manager.emit_message = jpeg_message;
    state.progress.progress_monitor = jpeg_progress;
    if (setjmp(state.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        throw ImageDecodeError(std::string("the JPEG data cannot be decoded: ") + state.message);
    }
    run_jpeg(data, size, options, cinfo, state, out);
    jpeg_destroy_decompress(&cinfo);
    if (!out.over_limit.empty()) throw ImageDecodeError(out.over_limit);
}

}  // namespace

DecodedImage decode_jpeg(const std::uint8_t* data, std::size_t size, const DecodeOptions& options) {
    JpegState state;
    JpegOut out;
    jpeg_pass(data, size, options, state, out);
    DecodedImage decoded;
    decoded.resolution = out.resolution;
    decoded.pixels = std::move(out.image);
    if (!state.damaged) return decoded;
    int rows = static_cast<int>(std::min<JDIMENSION>(state.rows_before_damage, decoded.pixels.rows));
    if (out.source.fills > 0 && rows > 0) {
        // The data ends early: libjpeg says so as soon as it reads ahead past the end, which may be a few blocks
        // before the data runs out. Decoding again with other bytes past the end tells exactly which rows the
        // file's own data made.
        DecodeOptions again = options;
        again.hold = nullptr;
        JpegState second_state;
        JpegOut second;
        second.source.other_fill = true;
        second.compare_to = &decoded.pixels;
        jpeg_pass(data, size, again, second_state, second);
        rows = second.first_difference < 0 ? decoded.pixels.rows : second.first_difference;
        if (rows == decoded.pixels.rows) return decoded;  // only what follows the picture is missing
    }
    decoded.damaged = true;
    decoded.damage = state.damage;
    decoded.intact = cv::Rect(0, 0, decoded.pixels.cols, rows);
    return decoded;
}

namespace {

struct JpegWriteState {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX]{};
};

[[noreturn]] void jpeg_write_fail(j_common_ptr cinfo) {
    auto* state = reinterpret_cast<JpegWriteState*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

void run_jpeg_encode(const cv::Mat& pixels, const EncodeOptions& options, jpeg_compress_struct& cinfo,
                     unsigned char*& buffer, unsigned long& length) {
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = static_cast<JDIMENSION>(pixels.cols);
    cinfo.image_height = static_cast<JDIMENSION>(pixels.rows);
    // As OpenCV's imwrite sets the encoder up, so that card files keep their bytes: the defaults, the quality
    // limited to baseline tables, 4:2:0 chroma; BGR and BGRX handed over as they are.
    cinfo.input_components = pixels.channels();
    cinfo.in_color_space = pixels.channels() == 3 ? JCS_EXT_BGR : pixels.channels() == 4 ? JCS_EXT_BGRX : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.restart_interval = 0;
    jpeg_set_quality(&cinfo, options.jpeg_quality, TRUE);
    if (options.jpeg_progressive) jpeg_simple_progression(&cinfo);
    if (options.resolution.known()) {
        cinfo.write_JFIF_header = TRUE;
        cinfo.density_unit = 1;  // dots per inch
        cinfo.X_density = static_cast<UINT16>(std::clamp(options.resolution.x_dpi + 0.5, 1.0, 65535.0));
        cinfo.Y_density = static_cast<UINT16>(std::clamp(options.resolution.y_dpi + 0.5, 1.0, 65535.0));
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.ptr(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
}

}  // namespace

std::vector<std::uint8_t> encode_jpeg(const cv::Mat& pixels, const EncodeOptions& options) {
    jpeg_compress_struct cinfo{};
    JpegWriteState state;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    cinfo.err = jpeg_std_error(&state.manager);
    state.manager.error_exit = jpeg_write_fail;
    if (setjmp(state.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw CommandError(std::string("the JPEG encoder failed: ") + state.message);
    }
    run_jpeg_encode(pixels, options, cinfo, buffer, length);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(buffer, buffer + length);
    std::free(buffer);
    return bytes;
}

}  // namespace kartello::core::codec
