// TIFF on libtiff, over the bytes in memory.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <tiffio.h>

#include "core/image_codec.hpp"

namespace kartello::core::codec {

namespace {

// A file in memory as libtiff's client procedures see it: read-only for decoding, growing for encoding.
struct TiffStream {
    // Decoding reads `data` and `size`. Encoding sets `out`, and then reads, seeks and size all
    // use the growing vector instead. `offset` is the one cursor for both and may lie past the
    // end.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::vector<std::uint8_t>* out = nullptr;
    std::uint64_t offset = 0;
    std::string error;  // the first error libtiff reported
};

TiffStream& stream_of(thandle_t handle) { return *static_cast<TiffStream*>(handle); }

// Gives fewer bytes than asked at the end, and 0 past the end or for a non-positive count.
tmsize_t tiff_read(thandle_t handle, void* buffer, tmsize_t n) {
    TiffStream& s = stream_of(handle);
    const std::size_t size = s.out ? s.out->size() : s.size;
    const std::uint8_t* data = s.out ? s.out->data() : s.data;
    if (s.offset >= size || n <= 0) return 0;
    const std::size_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), size - s.offset);
    std::memcpy(buffer, data + s.offset, count);
    s.offset += count;
    return static_cast<tmsize_t>(count);
}

// Writes at the cursor, growing the vector when needed; a gap left by seeking past the end is
// zero-filled by resize. Without an output vector nothing is written.
tmsize_t tiff_write(thandle_t handle, void* buffer, tmsize_t n) {
    TiffStream& s = stream_of(handle);
    if (!s.out || n < 0) return 0;
    const std::uint64_t end = s.offset + static_cast<std::uint64_t>(n);
    if (end > s.out->size()) s.out->resize(end);
    std::memcpy(s.out->data() + s.offset, buffer, static_cast<std::size_t>(n));
    s.offset = end;
    return n;
}

// No bounds are checked: a seek past the end just moves the cursor, after which reads give 0 and
// writes grow the vector.
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    TiffStream& s = stream_of(handle);
    const std::uint64_t size = s.out ? s.out->size() : s.size;
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = s.offset;
    else if (whence == SEEK_END) base = size;
    s.offset = base + offset;
    return s.offset;
}

// Nothing to release: the stream and its bytes belong to the caller.
int tiff_close(thandle_t) { return 0; }

toff_t tiff_size(thandle_t handle) {
    TiffStream& s = stream_of(handle);
    return s.out ? s.out->size() : s.size;
}

// Reading maps the bytes already in memory, so strips are read without a copy.
int tiff_map(thandle_t handle, void** base, toff_t* size) {
    TiffStream& s = stream_of(handle);
    // The growing output is never mapped, since its storage moves as it grows.
    if (s.out) return 0;
    *base = const_cast<std::uint8_t*>(s.data);
    *size = s.size;
    return 1;
}

void tiff_unmap(thandle_t, void*, toff_t) {}

// Only the first message is kept. Callers clear `error` before each read so that a message
// reported during that read marks damage even when the read itself succeeds.
int tiff_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto& s = *static_cast<TiffStream*>(user);
    if (s.error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        s.error = module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;
}

int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Closes the file on every exit, exceptions included. encode_tiff closes it itself and clears
// `tif` so it is not closed twice.
struct TiffHandle {
    TIFF* tif = nullptr;
    ~TiffHandle() {
        if (tif) TIFFClose(tif);
    }
};

// The handlers get the stream as their user data. The options object is only needed for the open
// and is freed right after. A `max_alloc` of 0 leaves libtiff's own allocation limit in place.
TIFF* open_tiff(TiffStream& stream, const char* mode, std::uint64_t max_alloc) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning, &stream);
    // No single buffer of libtiff's (a strip or tile as stored, a directory array) may pass the limit.
    if (max_alloc > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(std::min<std::uint64_t>(max_alloc, INT64_MAX)));
    TIFF* tif = TIFFClientOpenExt("memory", mode, &stream, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                  tiff_map, tiff_unmap, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// Rounds to nearest: 65535 gives 255, and 32896 gives 8421247 / 65535, which is 128.
std::uint8_t scale16(std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }

// The stored layout of a picture the row reader converts itself.
struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t spp = 1, bps = 8, photometric = 0;
    // Point into libtiff's colour map, valid only while the file stays open.
    std::uint16_t* cmap[3] = {nullptr, nullptr, nullptr};
    // True when the map holds 16-bit values, of which the high byte is used.
    bool cmap16 = true;
};

// The value of sample `i` of a row of `bps` bits per sample, scaled to 8 bits.
std::uint8_t sample(const std::uint8_t* row, std::uint64_t i, std::uint16_t bps) {
    switch (bps) {
        case 8: return row[i];
        case 16: return scale16(reinterpret_cast<const std::uint16_t*>(row)[i]);
        // Narrower samples are packed high bit first: sample i starts at bit i·bps. For example,
        // bps 4 and i 3 give byte 1, shift 0, the low nibble; its 0 to 15 scales by 255/15, so 15
        // becomes 255 and 7 becomes 119.
        default: {
            const std::uint64_t bit = i * bps;
            const unsigned v = (row[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
            return static_cast<std::uint8_t>(v * 255u / ((1u << bps) - 1));
        }
    }
}

// The same bit extraction without scaling, for palette indexes.
std::uint64_t raw_index(const std::uint8_t* row, std::uint64_t i, std::uint16_t bps) {
    if (bps == 8) return row[i];
    const std::uint64_t bit = i * bps;
    return (row[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
}

// Each pixel is first turned into b, g, r and a (opaque unless an alpha sample exists). That
// becomes 1, 3 or 4 output channels. The single channel is r, which holds the grey value since
// only grey pictures are given 1 channel.
void convert_row(const Layout& l, const std::uint8_t* in, uchar* out, int channels) {
    for (std::uint32_t x = 0; x < l.width; ++x) {
        const std::uint64_t base = std::uint64_t{x} * l.spp;
        std::uint8_t b = 0, g = 0, r = 0, a = 255;
        switch (l.photometric) {
            case PHOTOMETRIC_MINISBLACK:
            case PHOTOMETRIC_MINISWHITE: {
                std::uint8_t v = sample(in, base, l.bps);
                if (l.photometric == PHOTOMETRIC_MINISWHITE) v = static_cast<std::uint8_t>(255 - v);
                b = g = r = v;
                if (l.spp > 1) a = sample(in, base + 1, l.bps);
                break;
            }
            case PHOTOMETRIC_RGB:
                r = sample(in, base, l.bps);
                g = sample(in, base + 1, l.bps);
                b = sample(in, base + 2, l.bps);
                if (l.spp > 3) a = sample(in, base + 3, l.bps);
                break;
            case PHOTOMETRIC_PALETTE: {
                const std::uint64_t i = raw_index(in, base, l.bps);
                auto entry = [&](int c) {
                    // The index has at most bps bits, and rows_readable admits palettes of at most
                    // 8 bits, so it stays within the 2^bps entries the map is scanned over.
                    const std::uint16_t v = l.cmap[c][i];
                    return static_cast<std::uint8_t>(l.cmap16 ? v >> 8 : v);
                };
                r = entry(0);
                g = entry(1);
                b = entry(2);
                break;
            }
            // For example, c 0, m 255, y 0, k 0 gives r 255, g 0, b 255. Samples past the fourth
            // are skipped.
            case PHOTOMETRIC_SEPARATED: {  // CMYK, as libtiff's own RGBA conversion takes it
                const unsigned k = 255u - in[base + 3];
                r = static_cast<std::uint8_t>(k * (255u - in[base]) / 255u);
                g = static_cast<std::uint8_t>(k * (255u - in[base + 1]) / 255u);
                b = static_cast<std::uint8_t>(k * (255u - in[base + 2]) / 255u);
                break;
            }
            default: break;
        }
        if (channels == 1) {
            out[x] = r;
        } else {
            uchar* d = out + std::size_t{x} * channels;
            d[0] = b;
            d[1] = g;
            d[2] = r;
            if (channels == 4) d[3] = a;
        }
    }
}

// Whether the row reader handles the picture; the rest goes through libtiff's RGBA conversion.
bool rows_readable(TIFF* tif, Layout& l) {
    std::uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE, inkset = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    // Tiles, separate planes, and signed or floating-point samples go to libtiff's RGBA
    // conversion, as does JPEG compression below.
    if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT) return false;
    if (compression == COMPRESSION_OJPEG || compression == COMPRESSION_JPEG) return false;
    switch (l.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            return (l.spp == 1 || l.spp == 2) && (l.bps == 1 || l.bps == 2 || l.bps == 4 || l.bps == 8 || l.bps == 16);
        case PHOTOMETRIC_RGB: return (l.spp == 3 || l.spp == 4) && (l.bps == 8 || l.bps == 16);
        case PHOTOMETRIC_PALETTE: {
            if (l.spp != 1 || !(l.bps == 1 || l.bps == 2 || l.bps == 4 || l.bps == 8)) return false;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &l.cmap[0], &l.cmap[1], &l.cmap[2])) return false;
            // Some writers store 8-bit values in the 16-bit colour map.
            l.cmap16 = false;
            // One value above 255 in any of the 2^bps entries marks the whole map as 16-bit. A map
            // whose values all stay within 255 is taken as 8-bit values.
            for (std::uint32_t i = 0; i < (1u << l.bps); ++i)
                if (l.cmap[0][i] > 255 || l.cmap[1][i] > 255 || l.cmap[2][i] > 255) l.cmap16 = true;
            return true;
        }
        case PHOTOMETRIC_SEPARATED: return inkset == INKSET_CMYK && l.spp >= 4 && l.bps == 8;
        default: return false;
    }
}

}  // namespace

DecodedImage decode_tiff(const std::uint8_t* data, std::size_t size, const DecodeOptions& options) {
    TiffStream stream;
    stream.data = data;
    stream.size = size;
    TiffHandle handle;
    handle.tif = open_tiff(stream, "r", options.max_bytes);
    if (!handle.tif) throw ImageDecodeError("the TIFF data cannot be decoded: " + stream.error);
    TIFF* tif = handle.tif;
    Layout l;
    // A missing width or height stays 0 and is refused by the size check below.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bps);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = PHOTOMETRIC_MINISWHITE;
    // The cap keeps both sizes within the int that cv::Mat takes.
    if (l.width == 0 || l.height == 0 || l.width > 0x7fffffff || l.height > 0x7fffffff)
        throw ImageDecodeError("the TIFF image has no valid size");

    DecodedImage decoded;
    float rx = 0, ry = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Resolution is kept only when both values are positive and the unit is inches or centimetres.
    // For example, 118.11 per centimetre gives 300 dpi.
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &rx) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &ry) && rx > 0 &&
        ry > 0 && unit != RESUNIT_NONE) {
        const double per_inch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        decoded.resolution = {rx * per_inch, ry * per_inch};
    }
    const std::string shape = "the TIFF image (" + std::to_string(l.width) + " by " + std::to_string(l.height) +
                              " pixels, " + std::to_string(l.spp) + " samples of " + std::to_string(l.bps) + " bits)";

    // Decides the path and, for palettes, reads the colour map.
    const bool by_rows = rows_readable(tif, l);
    // Only grey with a second sample and RGB with a fourth carry alpha; palette and CMYK pictures
    // never do.
    const bool alpha = (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE)
                           ? l.spp > 1
                           : l.photometric == PHOTOMETRIC_RGB && l.spp > 3;
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
    int channels = 3;
    // Grey gets a single channel only on the row path; through the RGBA conversion it comes out as
    // 3 channels. Layouts other than Any8 always get 3, dropping alpha.
    if (options.layout == PixelLayout::Any8) channels = alpha ? 4 : (grey && by_rows) ? 1 : 3;
    const std::uint64_t pixels = std::uint64_t{l.width} * l.height * static_cast<unsigned>(channels);

    if (by_rows) {
        // The pixels and one stored row: libtiff decodes the strips a row at a time.
        const auto row_bytes = static_cast<std::uint64_t>(TIFFScanlineSize64(tif));
        require_within(pixels + 2 * row_bytes, options, shape);
        decoded.pixels.create(static_cast<int>(l.height), static_cast<int>(l.width), CV_8UC(channels));
        std::vector<std::uint8_t> row(row_bytes);
        for (std::uint32_t y = 0; y < l.height; ++y) {
            // A message from an earlier row must not count against this one.
            stream.error.clear();
            // At the first bad row, the rows above it are kept as intact, the rest are zeroed
            // (create leaves them uninitialised), and reading stops.
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0 || !stream.error.empty()) {
                decoded.damaged = true;
                decoded.damage = stream.error.empty() ? "row " + std::to_string(y) + " cannot be read" : stream.error;
                decoded.intact = cv::Rect(0, 0, decoded.pixels.cols, static_cast<int>(y));
                decoded.pixels.rowRange(static_cast<int>(y), decoded.pixels.rows).setTo(cv::Scalar::all(0));
                break;
            }
            convert_row(l, row.data(), decoded.pixels.ptr(static_cast<int>(y)), channels);
        }
        return decoded;
    }

    // libtiff's RGBA conversion, a strip or tile at a time: the pixels, one piece as stored and one as RGBA.
    char reason[1024] = {};
    // Asks libtiff whether its RGBA conversion handles this picture, filling `reason` when it does
    // not.
    if (!TIFFRGBAImageOK(tif, reason))
        throw ImageDecodeError("the TIFF data uses a variant the decoder does not support: " + std::string(reason));
    std::uint32_t piece_w = l.width, piece_h = l.height;
    std::uint64_t stored = 0;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &piece_w);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &piece_h);
        stored = static_cast<std::uint64_t>(TIFFTileSize64(tif));
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &piece_h);
        // A strip count larger than the picture is brought down to the height, making the whole
        // picture one strip.
        piece_h = std::min(piece_h, l.height);
        stored = static_cast<std::uint64_t>(TIFFStripSize64(tif));
    }
    if (piece_w == 0 || piece_h == 0) throw ImageDecodeError("the TIFF data has empty tiles");
    // Each RGBA pixel is one 32-bit word. For example, a 256 by 256 tile needs 262,144 bytes.
    const std::uint64_t raster = std::uint64_t{piece_w} * piece_h * 4;
    require_within(pixels + stored + raster, options, shape);
    decoded.pixels.create(static_cast<int>(l.height), static_cast<int>(l.width), CV_8UC(channels));
    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(std::uint64_t{piece_w} * piece_h));
    // For strips the inner loop runs once, since a strip spans the full width.
    for (std::uint32_t y0 = 0; y0 < l.height; y0 += piece_h) {
        const std::uint32_t rows = std::min(piece_h, l.height - y0);
        for (std::uint32_t x0 = 0; x0 < l.width; x0 += piece_w) {
            stream.error.clear();
            // The final 1 makes libtiff stop at the first error instead of filling in what it
            // cannot read.
            const int ok = TIFFIsTiled(tif) ? TIFFReadRGBATileExt(tif, x0, y0, rgba.data(), 1)
                                            : TIFFReadRGBAStripExt(tif, y0, rgba.data(), 1);
            if (!ok || !stream.error.empty()) {
                decoded.damaged = true;
                decoded.damage = stream.error.empty() ? "a part of the picture cannot be read" : stream.error;
                // The intact rows are those above this row of pieces; tiles already done to its
                // left are zeroed with the rest.
                decoded.intact = cv::Rect(0, 0, decoded.pixels.cols, static_cast<int>(y0));
                decoded.pixels.rowRange(static_cast<int>(y0), decoded.pixels.rows).setTo(cv::Scalar::all(0));
                return decoded;
            }
            // The raster's rows run bottom to top (tiles are always full height, strips as long as they are).
            const std::uint32_t cols = std::min(piece_w, l.width - x0);
            // For example, a last strip of 5 rows in 16-row strips fills raster rows 0 to 4, so
            // output row 0 comes from raster row 4.
            const std::uint32_t filled = TIFFIsTiled(tif) ? piece_h : rows;
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::uint32_t* s = rgba.data() + std::size_t{filled - 1 - r} * piece_w;
                uchar* d = decoded.pixels.ptr(static_cast<int>(y0 + r)) + std::size_t{x0} * channels;
                for (std::uint32_t x = 0; x < cols; ++x, d += channels) {
                    // The word packs red, green, blue and alpha; they are stored in the BGR(A)
                    // order of the output.
                    d[0] = static_cast<uchar>(TIFFGetB(s[x]));
                    d[1] = static_cast<uchar>(TIFFGetG(s[x]));
                    d[2] = static_cast<uchar>(TIFFGetR(s[x]));
                    if (channels == 4) d[3] = static_cast<uchar>(TIFFGetA(s[x]));
                }
            }
        }
    }
    return decoded;
}

// Takes 8-bit BGR, BGRA or grey pixels. Writes them as RGB(A) or grey with LZW and the horizontal
// predictor, in strips of about 64 KiB, with the fourth channel as unassociated alpha.
std::vector<std::uint8_t> encode_tiff(const cv::Mat& pixels, const EncodeOptions& options) {
    std::vector<std::uint8_t> bytes;
    TiffStream stream;
    stream.out = &bytes;
    TiffHandle handle;
    // With 0 no allocation limit of ours is set: encoding only allocates for the given pixels.
    handle.tif = open_tiff(stream, "w", 0);
    if (!handle.tif) throw CommandError("the TIFF encoder failed: " + stream.error);
    TIFF* tif = handle.tif;
    const int channels = pixels.channels();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(pixels.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(pixels.rows));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (channels == 4) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const std::uint32_t row_bytes = static_cast<std::uint32_t>(pixels.cols * channels);
    // For example, 2480 BGR pixels make 7440-byte rows, so 65536 / 7440 gives 8 rows a strip. Rows
    // longer than 64 KiB still get one row each.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                 std::max<std::uint32_t>(1, (64u << 10) / std::max<std::uint32_t>(row_bytes, 1)));
    if (options.resolution.known()) {
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(options.resolution.x_dpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(options.resolution.y_dpi));
    }
    std::vector<std::uint8_t> row(row_bytes);
    for (int y = 0; y < pixels.rows; ++y) {
        const uchar* s = pixels.ptr(y);
        if (channels == 1) {
            std::memcpy(row.data(), s, row_bytes);
        } else {
            for (int x = 0; x < pixels.cols; ++x) {
                const uchar* p = s + x * channels;
                std::uint8_t* d = row.data() + x * channels;
                d[0] = p[2];
                d[1] = p[1];
                d[2] = p[0];
                if (channels == 4) d[3] = p[3];
            }
        }
        // The throw leaves TiffHandle to close the file.
        if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
            throw CommandError("the TIFF encoder failed: " + stream.error);
    }
    // Flushing writes the pending strip and the directory. Closing here, and clearing the handle
    // so the destructor skips it, finishes the vector before it is returned.
    if (!TIFFFlush(tif)) throw CommandError("the TIFF encoder failed: " + stream.error);
    TIFFClose(handle.tif);
    handle.tif = nullptr;
    return bytes;
}

}  // namespace kartello::core::codec
