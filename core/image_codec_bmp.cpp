// BMP and PNM, read and written by hand: both are simple enough that a library would add more than it saves.
// No scanner interface here writes them (SANE's tools write PNM, TIFF, PNG and JPEG; scanning applications on
// Windows offer BMP among others), but pictures in these formats may sit in a library and the edit commands
// keep working on them.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "core/image_codec.hpp"

namespace kartello::core {
namespace codec {

namespace {

// BMP stores every header field little-endian; these assemble 16- and 32-bit values byte by byte,
// whatever the host's byte order.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

[[noreturn]] void bmp_fail(const std::string& why) { throw ImageDecodeError("the BMP data cannot be decoded: " + why); }

// Alpha defaults to opaque, so pixels from palettes, 24-bit data or masks without an alpha field
// come out fully opaque.
struct BgraPixel {
    std::uint8_t b = 0, g = 0, r = 0, a = 255;
};

// One channel's value from a bit field, scaled to 8 bits.
std::uint8_t field(std::uint32_t value, std::uint32_t mask) {
    // With no mask there is no field, and the channel reads 0.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    // The mask shifted down gives the field's largest value. For the 5-5-5 red mask 0x7C00 the
    // shift is 10 and max is 31, so a field of 31 gives 255 and a field of 16 gives 16*255/31 =
    // 131.
    const std::uint32_t max = mask >> shift;
    return static_cast<std::uint8_t>(((value & mask) >> shift) * 255u / max);
}

// A single channel takes green as the grey value. One channel is only chosen for palettes whose
// entries all have r == g == b, so green equals grey there.
void put(uchar* row, int x, int channels, const BgraPixel& p) {
    uchar* d = row + std::size_t(x) * channels;
    if (channels == 1) {
        d[0] = p.g;
        return;
    }
    d[0] = p.b;
    d[1] = p.g;
    d[2] = p.r;
    if (channels == 4) d[3] = p.a;
}

}  // namespace

// Reads the headers, builds the palette or the bit masks, and checks the cost against the budget.
// It then decodes either plain rows or run-length data into a zero-filled matrix, and reports as
// damage any rows the data stops short of.
DecodedImage decode_bmp(const std::uint8_t* data, std::size_t size, const DecodeOptions& options) {
    // 26 bytes cover the 14-byte file header plus the smallest info header up to its
    // bits-per-pixel field at offset 24.
    if (size < 26 || data[0] != 'B' || data[1] != 'M') bmp_fail("bad signature");
    const std::uint32_t pixel_offset = le32(data + 10);
    const std::uint32_t info_size = le32(data + 14);
    std::int64_t width = 0, height = 0;
    std::uint32_t bpp = 0, compression = 0, colours_used = 0;
    double ppm_x = 0, ppm_y = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    // The colour table follows the info header, which starts after the 14-byte file header.
    std::size_t palette_at = 14 + std::size_t{info_size};
    std::size_t entry_size = 4;
    // A 12-byte info header has 16-bit width and height and 3-byte palette entries; larger ones
    // have 32-bit fields and 4-byte entries.
    if (info_size == 12) {
        width = le16(data + 18);
        height = le16(data + 20);
        bpp = le16(data + 24);
        entry_size = 3;
    } else {
        if (info_size < 40 || size < 14 + std::size_t{info_size}) bmp_fail("unknown or cut header");
        // Width and height are read as signed, because a negative height marks a picture stored
        // top row first.
        width = static_cast<std::int32_t>(le32(data + 18));
        height = static_cast<std::int32_t>(le32(data + 22));
        bpp = le16(data + 28);
        compression = le32(data + 30);
        ppm_x = static_cast<std::int32_t>(le32(data + 38));
        ppm_y = static_cast<std::int32_t>(le32(data + 42));
        colours_used = le32(data + 46);
        // Bit-field compression (3, or 6 with an alpha mask) puts the masks at offset 54. With a
        // 40-byte header they are extra bytes before the colour table, so palette_at moves past
        // them; larger headers hold them inside.
        if (compression == 3 || compression == 6) {
            const std::size_t at = 54;
            const std::size_t count = compression == 6 ? 4 : 3;
            if (info_size == 40) palette_at += count * 4;
            if (size < at + count * 4) bmp_fail("cut header");
            for (std::size_t i = 0; i < count; ++i) masks[i] = le32(data + at + i * 4);
            if (info_size >= 56 && compression == 3) masks[3] = le32(data + 66);
        }
    }
    const bool top_down = height < 0;
    if (top_down) height = -height;
    if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff) bmp_fail("invalid size");
    const bool rle = compression == 1 || compression == 2;
    // Only these combinations decode: uncompressed, run-length 8-bit (1), run-length 4-bit (2),
    // and bit fields at 16 or 32 bits.
    if (!(compression == 0 || (compression == 1 && bpp == 8) || (compression == 2 && bpp == 4) ||
          ((compression == 3 || compression == 6) && (bpp == 16 || bpp == 32))))
        bmp_fail("compression " + std::to_string(compression) + " at " + std::to_string(bpp) +
                 " bits is not supported");
    if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32))
        bmp_fail(std::to_string(bpp) + " bits a pixel is not supported");
    // Run-length rows are numbered from the bottom, so a negative height cannot go with run-length
    // coding.
    if (top_down && rle) bmp_fail("a top-down picture cannot be run-length coded");

    std::vector<BgraPixel> palette;
    if (bpp <= 8) {
        // The table always gets 2^bpp slots, so any index in the data is in range. Only
        // colours_used entries are read when that count is valid. With bpp 8 and colours_used 16,
        // entries 0 to 15 are read and slots 16 to 255 stay opaque black.
        const std::size_t count = colours_used > 0 && colours_used <= (1u << bpp) ? colours_used : (1u << bpp);
        palette.resize(1u << bpp);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = palette_at + i * entry_size;
            if (at + 3 > size) bmp_fail("cut colour table");
            palette[i] = {data[at], data[at + 1], data[at + 2], 255};
        }
    }
    // Uncompressed 32-bit data is taken as carrying alpha in its top byte; bit-field data only has
    // alpha when an alpha mask was given.
    const bool alpha = bpp == 32 && (compression == 0 || masks[3] != 0);
    // Uncompressed 16- and 32-bit pixels use fixed layouts, 5-5-5 and 8-8-8-8, expressed as masks
    // so that one path decodes both them and bit fields.
    if (bpp == 16 && compression == 0) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }
    if (bpp == 32 && compression == 0) {
        masks[0] = 0x00FF0000;
        masks[1] = 0x0000FF00;
        masks[2] = 0x000000FF;
        masks[3] = 0xFF000000;
    }
    bool grey_palette = bpp <= 8;
    for (const BgraPixel& p : palette) grey_palette = grey_palette && p.r == p.g && p.g == p.b;
    int channels = 3;
    // Any8 keeps what the file can show: four channels with alpha, one for an all-grey palette,
    // otherwise three.
    if (options.layout == PixelLayout::Any8) channels = alpha ? 4 : grey_palette ? 1 : 3;
    // The cost is the output matrix alone: width times height times channels bytes.
    require_within(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * channels, options,
                   "the BMP image (" + std::to_string(width) + " by " + std::to_string(height) + " pixels)");

    DecodedImage decoded;
    // Pixels per metre times 0.0254 gives dots per inch; 3780 becomes 96.012.
    if (ppm_x > 0 && ppm_y > 0) decoded.resolution = {ppm_x * 0.0254, ppm_y * 0.0254};
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    decoded.pixels.create(h, w, CV_8UC(channels));
    // The matrix starts black, so rows the data never reaches stay black and fall outside
    // `intact`.
    decoded.pixels.setTo(cv::Scalar::all(0));
    if (pixel_offset >= size) bmp_fail("no pixel data");
    const std::uint8_t* pixels = data + pixel_offset;
    const std::size_t available = size - pixel_offset;
    // Rows as stored; bottom-up files store the lowest row first.
    auto shown_row = [&](std::int64_t stored) {
        return top_down ? static_cast<int>(stored) : h - 1 - static_cast<int>(stored);
    };
    std::int64_t stored_rows_done = h;

    if (!rle) {
        // Stored rows are padded to a multiple of 4 bytes. For a width of 10 at 24 bits that is
        // (240 + 31) / 32 * 4 = 32 bytes.
        const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bpp + 31) / 32 * 4;
        // Only rows whose whole stride is present are decoded; a partly present row counts as
        // missing.
        stored_rows_done = std::min<std::uint64_t>(h, available / stride);
        for (std::int64_t s = 0; s < stored_rows_done; ++s) {
            const std::uint8_t* in = pixels + s * stride;
            uchar* out = decoded.pixels.ptr(shown_row(s));
            for (int x = 0; x < w; ++x) {
                BgraPixel p;
                switch (bpp) {
                    case 1:
                    case 4:
                    case 8: {
                        const std::uint64_t bit = std::uint64_t(x) * bpp;
                        // The leftmost pixel sits in the high bits of its byte. At 4 bits, x = 1
                        // gives bit 4 and a shift of 8 - 4 - 4 = 0, which is the low nibble.
                        p = palette[(in[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1)];
                        break;
                    }
                    case 16: {
                        const std::uint32_t v = le16(in + x * 2);
                        // masks[0], [1] and [2] are red, green and blue, while BgraPixel takes
                        // blue first, hence the reversed order.
                        p = {field(v, masks[2]), field(v, masks[1]), field(v, masks[0]), 255};
                        break;
                    }
                    // 24-bit pixels are stored blue, green, red, the same order as BgraPixel.
                    case 24: p = {in[x * 3], in[x * 3 + 1], in[x * 3 + 2], 255}; break;
                    case 32: {
                        const std::uint32_t v = le32(in + x * 4);
                        p = {field(v, masks[2]), field(v, masks[1]), field(v, masks[0]),
                             masks[3] ? field(v, masks[3]) : std::uint8_t{255}};
                        break;
                    }
                }
                put(out, x, channels, p);
            }
        }
    } else {
        // Run-length data: runs and literal groups of palette indices, with escapes for the end of a row, the
        // end of the picture and a jump ahead. A jump leaves pixels out on purpose (they stay index 0's colour);
        // data that stops before the end of the picture is damage.
        std::size_t at = 0;
        // x and y count stored positions: y is the stored row, which shown_row maps to the matrix.
        std::int64_t x = 0, y = 0;
        const std::uint8_t filler = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) put(decoded.pixels.ptr(r), c, channels, palette[filler]);
        bool ended = false;
        // Writes outside the picture are dropped but still advance x, so an overlong run cannot
        // reach past the row.
        auto set = [&](std::uint8_t index) {
            if (x < w && y < h) put(decoded.pixels.ptr(shown_row(y)), static_cast<int>(x), channels, palette[index]);
            ++x;
        };
        while (!ended && y < h) {
            // Running out of data ends the loop without the end-of-picture escape, which leaves
            // stored_rows_done at y further down.
            if (at + 2 > available) break;
            const std::uint8_t count = pixels[at], value = pixels[at + 1];
            at += 2;
            if (count > 0) {
                for (int i = 0; i < count; ++i)
                    set(bpp == 8 ? value : static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 15));
                continue;
            }
            if (value == 0) {  // end of row
                x = 0;
                ++y;
            } else if (value == 1) {  // end of picture
                ended = true;
            } else if (value == 2) {  // jump
                if (at + 2 > available) break;
                x += pixels[at];
                y += pixels[at + 1];
                at += 2;
            } else {  // literal group, padded to 16 bits
                // A literal group of `value` indices takes value bytes at 8 bits or half as many,
                // rounded up, at 4 bits. It is padded to an even length: at 4 bits, value 5 takes
                // 3 bytes and advances `at` by 4.
                const std::size_t bytes = bpp == 8 ? value : (value + 1u) / 2;
                if (at + bytes > available) break;
                for (int i = 0; i < value; ++i)
                    set(bpp == 8 ? pixels[at + i]
                                 : static_cast<std::uint8_t>(i % 2 == 0 ? pixels[at + i / 2] >> 4
                                                                        : pixels[at + i / 2] & 15));
                at += (bytes + 1) / 2 * 2;
            }
        }
        // Without the end escape, only the y rows finished before the data stopped count as
        // decoded; the partly written row y does not.
        stored_rows_done = ended || y >= h ? h : y;
    }
    if (stored_rows_done < h) {
        decoded.damaged = true;
        decoded.damage = "the file ends after " + std::to_string(stored_rows_done) + " of " + std::to_string(h) +
                         " rows of pixel data";
        const int rows = static_cast<int>(stored_rows_done);
        // Bottom-up files decode their lowest rows first. With h = 100 and 30 rows done, the
        // intact part is Rect(0, 70, w, 30).
        decoded.intact = top_down ? cv::Rect(0, 0, w, rows) : cv::Rect(0, h - rows, w, rows);
    }
    return decoded;
}

// Writes a 40-byte info header with a positive height, so rows are stored bottom-up. Grey pictures
// get 8 bits with a 256-entry grey palette, BGR gets 24 bits, and BGRA gets uncompressed 32 bits.
std::vector<std::uint8_t> encode_bmp(const cv::Mat& pixels, const EncodeOptions& options) {
    const int channels = pixels.channels();
    const std::uint32_t bpp = channels == 1 ? 8 : channels == 3 ? 24 : 32;
    const std::uint64_t stride = (std::uint64_t(pixels.cols) * bpp + 31) / 32 * 4;
    // 256 palette entries of 4 bytes each.
    const std::uint32_t palette_bytes = channels == 1 ? 1024 : 0;
    const std::uint64_t offset = 14 + 40 + palette_bytes;
    const std::uint64_t total = offset + stride * pixels.rows;
    // The file-size field has 32 bits.
    if (total > 0xffffffffu) throw CommandError("the picture is too large for a BMP file");
    // The buffer starts zeroed, which leaves the compression field at 0, the row padding empty and
    // the resolution unstated unless it is written below.
    std::vector<std::uint8_t> out(total, 0);
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        out[at] = static_cast<std::uint8_t>(v);
        out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xffff);
        put16(at + 2, v >> 16);
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<std::uint32_t>(total));
    put32(10, static_cast<std::uint32_t>(offset));
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(pixels.cols));
    put32(22, static_cast<std::uint32_t>(pixels.rows));
    put16(26, 1);
    put16(28, bpp);
    put32(34, static_cast<std::uint32_t>(stride * pixels.rows));
    if (options.resolution.known()) {
        // Inches to metres, rounded to nearest: 300 dpi gives 11811.02, written as 11811.
        put32(38, static_cast<std::uint32_t>(options.resolution.x_dpi / 0.0254 + 0.5));
        put32(42, static_cast<std::uint32_t>(options.resolution.y_dpi / 0.0254 + 0.5));
    }
    for (std::uint32_t i = 0; i < palette_bytes / 4; ++i) {
        // An identity grey palette: index i is the colour (i, i, i).
        out[54 + i * 4] = out[55 + i * 4] = out[56 + i * 4] = static_cast<std::uint8_t>(i);
    }
    // Output row y goes to stored row rows - 1 - y, because a positive height means bottom-up.
    for (int y = 0; y < pixels.rows; ++y)
        std::memcpy(out.data() + offset + stride * (pixels.rows - 1 - y), pixels.ptr(y),
                    std::size_t(pixels.cols) * channels);
    return out;
}

// PNM: "P1".."P6", the size and the largest sample value as text, then the samples.
DecodedImage decode_pnm(const std::uint8_t* data, std::size_t size, const DecodeOptions& options) {
    if (size < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
        throw ImageDecodeError("the PNM data cannot be decoded: bad magic number");
    const int kind = data[1] - '0';
    std::size_t at = 2;
    // Numbers may be preceded by whitespace and by '#' comments running to the end of the line. A
    // value above 0x7fffffff fails the parse, which also bounds width times height.
    auto number = [&](std::uint64_t& out) {
        for (;;) {
            while (at < size && std::isspace(data[at])) ++at;
            if (at < size && data[at] == '#') {
                while (at < size && data[at] != '\n' && data[at] != '\r') ++at;
                continue;
            }
            break;
        }
        if (at >= size || !std::isdigit(data[at])) return false;
        out = 0;
        while (at < size && std::isdigit(data[at])) {
            out = out * 10 + (data[at] - '0');
            if (out > 0x7fffffff) return false;
            ++at;
        }
        return true;
    };
    // Bitmaps have no maximum in the header, so it stays 1 and black and white scale to 0 and 255.
    std::uint64_t width = 0, height = 0, max_value = 1;
    if (!number(width) || !number(height) || width == 0 || height == 0)
        throw ImageDecodeError("the PNM data cannot be decoded: bad header");
    const bool bitmap = kind == 1 || kind == 4;
    if (!bitmap && (!number(max_value) || max_value == 0 || max_value > 65535))
        throw ImageDecodeError("the PNM data cannot be decoded: bad maximum sample value");
    const bool colour = kind == 3 || kind == 6;
    // Under Any8 grey and bitmap data stay single-channel; colour, or the Bgr8 layout, gives three
    // channels.
    const int channels = options.layout == PixelLayout::Any8 && !colour ? 1 : 3;
    require_within(width * height * channels, options,
                   "the PNM image (" + std::to_string(width) + " by " + std::to_string(height) + " pixels)");
    // Binary samples begin right after the single whitespace byte that ends the header.
    ++at;  // the one whitespace byte after the header
    DecodedImage decoded;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    decoded.pixels.create(h, w, CV_8UC(channels));
    decoded.pixels.setTo(cv::Scalar::all(0));
    const int samples = colour ? 3 : 1;
    const bool wide = max_value > 255;
    // Values are clamped to the maximum and scaled to 8 bits: with a maximum of 65535, the value
    // 32768 becomes 127.
    auto scale = [&](std::uint64_t v) {
        return static_cast<uchar>(std::min<std::uint64_t>(v, max_value) * 255 / max_value);
    };
    int rows_done = 0;
    for (int y = 0; y < h; ++y) {
        uchar* out = decoded.pixels.ptr(y);
        bool whole = true;
        if (kind == 4) {
            // P4 packs 8 pixels a byte, leftmost in the high bit, and each row is padded to whole
            // bytes. A set bit is black.
            const std::size_t stride = (width + 7) / 8;
            if (at + stride > size) break;
            for (int x = 0; x < w; ++x) {
                const uchar v = (data[at + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
                for (int c = 0; c < channels; ++c) out[x * channels + c] = v;
            }
            at += stride;
        } else if (kind >= 5) {
            // P5 and P6 samples take two bytes, high byte first, when the maximum exceeds 255.
            const std::size_t stride = std::size_t(width) * samples * (wide ? 2 : 1);
            if (at + stride > size) break;
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < samples; ++s) {
                    const std::size_t i = at + (std::size_t(x) * samples + s) * (wide ? 2 : 1);
                    const std::uint64_t v = wide ? (std::uint64_t{data[i]} << 8 | data[i + 1]) : data[i];
                    // Colour samples arrive red, green, blue and are stored in reverse, giving
                    // BGR.
                    if (colour) out[x * 3 + 2 - s] = scale(v);
                    else
                        for (int c = 0; c < channels; ++c) out[x * channels + c] = scale(v);
                }
            at += stride;
        } else {  // text samples
            // Text formats P1 to P3: a sample that cannot be read stops the decode at the end of
            // the last whole row.
            for (int x = 0; x < w && whole; ++x)
                for (int s = 0; s < samples && whole; ++s) {
                    std::uint64_t v = 0;
                    if (kind == 1) {
                        while (at < size && std::isspace(data[at])) ++at;
                        if (at >= size) {
                            whole = false;
                            break;
                        }
                        // In P1, '1' is black; any other non-space character reads as white.
                        v = data[at++] == '1' ? 0 : 1;
                        v *= max_value;
                    } else if (!number(v)) {
                        whole = false;
                        break;
                    }
                    if (colour) out[x * 3 + 2 - s] = scale(v);
                    else
                        for (int c = 0; c < channels; ++c) out[x * channels + c] = scale(v);
                }
            if (!whole) break;
        }
        // A row only counts once all its samples were read, because every shortfall breaks out
        // before this line.
        rows_done = y + 1;
    }
    if (rows_done < h) {
        decoded.damaged = true;
        decoded.damage = "the file ends after " + std::to_string(rows_done) + " of " + std::to_string(h) + " rows";
        // PNM rows run top to bottom, so the intact part is the top rows_done rows.
        decoded.intact = cv::Rect(0, 0, w, rows_done);
    }
    return decoded;
}

}  // namespace codec

// Grey and bitmap output first reduce colour to one grey channel. Colour output expands grey input
// to three equal samples and writes BGR as RGB.
std::vector<std::uint8_t> encode_pnm(const cv::Mat& pixels, PnmKind kind) {
    cv::Mat grey;
    if (kind != PnmKind::Colour) {
        if (pixels.channels() == 1) {
            grey = pixels;
        } else {
            grey.create(pixels.rows, pixels.cols, CV_8UC1);
            for (int y = 0; y < pixels.rows; ++y)
                for (int x = 0; x < pixels.cols; ++x) {
                    const uchar* p = pixels.ptr(y) + x * pixels.channels();
                    // The weights for blue, green and red sum to 16384 = 2^14, and adding 8192
                    // rounds the shifted result: white (255, 255, 255) stays 255.
                    grey.at<uchar>(y, x) = static_cast<uchar>((p[0] * 1868 + p[1] * 9617 + p[2] * 4899 + 8192) >> 14);
                }
        }
    }
    const char* magic = kind == PnmKind::Bitmap ? "P4" : kind == PnmKind::Grey ? "P5" : "P6";
    std::string header = std::string(magic) + "\n" + std::to_string(pixels.cols) + " " + std::to_string(pixels.rows) +
                         "\n" + (kind == PnmKind::Bitmap ? "" : "255\n");
    std::vector<std::uint8_t> out(header.begin(), header.end());
    for (int y = 0; y < pixels.rows; ++y) {
        if (kind == PnmKind::Bitmap) {
            std::vector<std::uint8_t> row((pixels.cols + 7) / 8, 0);
            for (int x = 0; x < pixels.cols; ++x)
                if (grey.at<uchar>(y, x) < 128) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            out.insert(out.end(), row.begin(), row.end());
        } else if (kind == PnmKind::Grey) {
            out.insert(out.end(), grey.ptr(y), grey.ptr(y) + grey.cols);
        } else {
            const int c = pixels.channels();
            for (int x = 0; x < pixels.cols; ++x) {
                const uchar* p = pixels.ptr(y) + x * c;
                if (c == 1) out.insert(out.end(), {p[0], p[0], p[0]});
                else out.insert(out.end(), {p[2], p[1], p[0]});
            }
        }
    }
    return out;
}

}  // namespace kartello::core
