// PNG on libpng.
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

#include <png.h>
#include <zlib.h>

#include "core/image_codec.hpp"

namespace kartello::core::codec {

namespace {

// Ancillary chunks (text, profiles) are kept only up to this size; a forged file cannot make libpng hold
// more for them.
constexpr png_alloc_size_t max_png_chunk = 8u << 20;

struct PngReadState {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;
    bool in_rows = false;
    bool damaged = false;
    int row = 0;         // the row being read (in the last pass)
    int damage_row = 0;  // rows whole before the damage
    char message[256]{};
};

// Copies exactly `length` bytes or none. A short read goes through png_error, which runs png_fail
// and longjmps, so libpng never sees a partial buffer. `offset` only grows by lengths that fit, so
// `size - offset` cannot wrap.
void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (state->size - state->offset < length) png_error(png, "the file ends before its image data does");
    std::memcpy(out, state->data + state->offset, length);
    state->offset += length;
}

// Keeps libpng's message (cut to 255 characters) and jumps back to the setjmp in decode_png; it
// never returns to libpng.
void png_fail(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings while the rows are read are about the image data (libpng reports a short or overlong data stream
// that way); those before are about ancillary chunks, which do not matter here.
void png_warn(png_structp png, png_const_charp message) {
    // The same PngReadState serves as libpng's error pointer and its io pointer. Only the first
    // warning met while rows are read is recorded, together with the row of the last pass in
    // progress.
    auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
    if (!state->in_rows || state->damaged) return;
    state->damaged = true;
    state->damage_row = state->row;
    std::snprintf(state->message, sizeof state->message, "%s", message);
}

// `rows_read` counts the completed rows of the last pass. `passes` is what
// png_set_interlace_handling returned. `over_limit` carries reserve's refusal out of run_png, to
// be thrown once the read struct is gone.
struct PngOut {
    cv::Mat image;
    int rows_read = 0;
    int passes = 1;
    Resolution resolution;
    std::string over_limit;
};

void run_png(png_structp png, png_infop info, const DecodeOptions& options, PngOut& out) {
    // The size limits are raised to the most a cv::Mat can index; the memory limit is kept by
    // reserve below instead.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, max_png_chunk);
    // Caps how many ancillary chunks libpng keeps at all, next to the cap on each chunk's size.
    png_set_chunk_cache_max(png, 1000);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    png_uint_32 res_x = 0, res_y = 0;
    int unit = 0;
    // Only metres convert: pixels per metre times 0.0254 gives dots per inch, e.g. 11811 per metre
    // gives 299.9994.
    if (png_get_pHYs(png, info, &res_x, &res_y, &unit) && unit == PNG_RESOLUTION_METER)
        out.resolution = {res_x * 0.0254, res_y * 0.0254};

    // tRNS counts as alpha because png_set_expand below turns transparency into an alpha channel.
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    const bool grey = (colour & PNG_COLOR_MASK_COLOR) == 0;
    int channels = 3;
    // Under Any8, grey without alpha gives 1 channel, any alpha gives 4, and the rest gives 3.
    // Every other layout gets 3 channels: grey is expanded and alpha stripped.
    if (options.layout == PixelLayout::Any8) channels = grey && !alpha ? 1 : alpha ? 4 : 3;
    // What the decode holds: the pixels handed out and libpng's two rows of the stored width and depth.
    const std::uint64_t row_bytes = std::uint64_t{width} * 8 * ((depth + 7) / 8);
    // `row_bytes` is a generous bound of 8 bytes a pixel for each byte of depth. For example,
    // width 1000 at depth 16 gives 16000 bytes, so a 1000 by 1000 colour picture needs 3,000,000 +
    // 32,000.
    const std::uint64_t needed = std::uint64_t{width} * height * channels + 2 * row_bytes;
    out.over_limit = reserve(needed, options,
                             "the PNG image (" + std::to_string(width) + " by " + std::to_string(height) + " pixels)");
    // Returning instead of throwing keeps the exception out of the frames libpng longjmps across.
    if (!out.over_limit.empty()) return;

    png_set_expand(png);  // palette to colour, grey below 8 bits to 8, transparency to alpha
    if (depth == 16) png_set_scale_16(png);
    if (grey && channels != 1) png_set_gray_to_rgb(png);
    if (channels == 3) png_set_strip_alpha(png);
    if (channels >= 3) png_set_bgr(png);
    // Must come before png_read_update_info. It gives 1, or 7 for an Adam7 interlaced file.
    out.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.image.create(static_cast<int>(height), static_cast<int>(width), CV_8UC(channels));
    // A pass that fails leaves pixels it never reached; zeroing makes them black instead of
    // leftover memory.
    if (out.passes > 1) out.image.setTo(cv::Scalar::all(0));
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    // From here on, warnings count as damage to the image data.
    state->in_rows = true;
    for (int pass = 0; pass < out.passes; ++pass) {
        for (int y = 0; y < out.image.rows; ++y) {
            // Earlier passes report row 0, so damage during them leaves no row whole.
            state->row = pass == out.passes - 1 ? y : 0;
            png_read_row(png, out.image.ptr(y), nullptr);
            // A longjmp out of png_read_row skips this, leaving the count at the rows finished
            // before it.
            if (pass == out.passes - 1) out.rows_read = y + 1;
        }
    }
    // A strict decode reads on to the end: the data after the rows must be whole as well.
    if (!options.keep_damaged) png_read_end(png, nullptr);
}

}  // namespace

DecodedImage decode_png(const std::uint8_t* data, std::size_t size, const DecodeOptions& options) {
    PngReadState state;
    state.data = data;
    state.size = size;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_warn);
    if (!png) throw ImageDecodeError("no memory for the PNG decoder");
    png_infop info = png_create_info_struct(png);
    PngOut out;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw ImageDecodeError("no memory for the PNG decoder");
    }
    png_set_read_fn(png, &state, png_read_bytes);
    // A broken checksum of the image data is damage, of an ancillary chunk a warning.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_WARN_DISCARD);
    bool failed = false;
    // The jump point lives in this frame, which outlasts run_png. Every libpng failure lands here
    // with `failed` set, and the cleanup below runs in both cases.
    if (setjmp(png_jmpbuf(png)) != 0) {
        failed = true;
    } else {
        run_png(png, info, options, out);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!out.over_limit.empty()) throw ImageDecodeError(out.over_limit);
    // A failure before the image is allocated (header, limits) is an error. After that, the rows
    // read so far come back as a damaged picture.
    if (failed && out.image.empty())
        throw ImageDecodeError(std::string("the PNG data cannot be decoded: ") + state.message);
    DecodedImage decoded;
    decoded.resolution = out.resolution;
    decoded.pixels = std::move(out.image);
    if (failed || state.damaged) {
        decoded.damaged = true;
        decoded.damage = state.message;
        // An interlaced picture is spread over all its passes: damage anywhere leaves no row whole.
        int rows = out.passes > 1 ? 0 : out.rows_read;
        if (state.damaged) rows = std::min(rows, state.damage_row);
        decoded.intact = cv::Rect(0, 0, decoded.pixels.cols, rows);
    }
    return decoded;
}

namespace {

struct PngWriteState {
    std::vector<std::uint8_t>* bytes = nullptr;
    char message[256]{};
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
    state->bytes->insert(state->bytes->end(), data, data + length);
}

void png_flush_nothing(png_structp) {}

void png_write_fail(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void png_write_warn(png_structp, png_const_charp) {}

void run_png_encode(png_structp png, png_infop info, const cv::Mat& pixels, const EncodeOptions& options) {
    const int channels = pixels.channels();
    const int colour = channels == 1 ? PNG_COLOR_TYPE_GRAY : channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.cols), static_cast<png_uint_32>(pixels.rows), 8, colour,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A level above 9 is clamped to 9. A negative setting selects the fast path: the Sub filter at
    // zlib's fastest level.
    if (options.png_compression >= 0) {
        png_set_compression_level(png, std::min(options.png_compression, 9));
    } else {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(png, Z_BEST_SPEED);
    }
    png_set_compression_strategy(png, Z_RLE);
    if (options.resolution.known())
        png_set_pHYs(png, info, static_cast<png_uint_32>(options.resolution.x_dpi / 0.0254 + 0.5),
                     static_cast<png_uint_32>(options.resolution.y_dpi / 0.0254 + 0.5), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // Set after png_write_info, so libpng reorders the BGR(A) rows it is handed into RGB(A) as it
    // writes them.
    if (channels > 1) png_set_bgr(png);
    for (int y = 0; y < pixels.rows; ++y) png_write_row(png, pixels.ptr(y));
    png_write_end(png, info);
}

}  // namespace

std::vector<std::uint8_t> encode_png(const cv::Mat& pixels, const EncodeOptions& options) {
    std::vector<std::uint8_t> bytes;
    PngWriteState state;
    state.bytes = &bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_write_fail, png_write_warn);
    if (!png) throw CommandError("no memory for the PNG encoder");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw CommandError("no memory for the PNG encoder");
    }
    png_set_write_fn(png, &state, png_write_bytes, png_flush_nothing);
    bool failed = false;
    if (setjmp(png_jmpbuf(png)) != 0) {
        failed = true;
    } else {
        run_png_encode(png, info, pixels, options);
    }
    // The write struct is destroyed on both paths before the outcome is reported; `bytes` is
    // returned only when no failure jumped back.
    png_destroy_write_struct(&png, &info);
    if (failed) throw CommandError(std::string("the PNG encoder failed: ") + state.message);
    return bytes;
}

}  // namespace kartello::core::codec
