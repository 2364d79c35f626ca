// Reads an image's stored width and height from the first bytes that hold them, parsing each
// container by hand so that no pixel is decoded and a hostile file cannot make us allocate.
#include "image_header.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>

#include "platform/regular_file.hpp"

namespace kartello::core {

namespace {

// Equals the largest signed 32-bit int, so every size checked_size or the PNM reader accepts also
// fits an int.
constexpr std::uint32_t max_dimension = std::numeric_limits<std::int32_t>::max();

// Random access to the bytes of an image, from a file or from memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to n bytes at offset into dst and returns how many were available.
    virtual std::size_t read_at(std::uint64_t offset, std::uint8_t* dst, std::size_t n) = 0;
};

// Borrows the caller's buffer without copying it, so the bytes must outlive every read through
// this source.
class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read_at(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override {
        // Answering 0 for an offset at or past the end keeps size_ - offset from wrapping below;
        // for example, size 10, offset 8 and n 4 copy 2 bytes.
        if (offset >= size_) return 0;
        const std::size_t count = std::min<std::uint64_t>(n, size_ - offset);
        if (count > 0) std::memcpy(dst, data_ + offset, count);
        return count;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Holds only a reference, so the RegularFile must outlive the source; read_image_header keeps both
// as locals of the same scope.
class FileSource final : public ByteSource {
public:
    explicit FileSource(platform::RegularFile& file) : file_(file) {}
    // A read that fails counts as the end of the data: the header then reads as cut short.
    std::size_t read_at(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override {
        try {
            return file_.read_at(offset, dst, n);
        } catch (const platform::FileError&) {
            return 0;
        }
    }

private:
    platform::RegularFile& file_;
};

// Every parse failure leaves through here as ImageHeaderError; [[noreturn]] lets the readers end
// on a failing branch without a return value.
[[noreturn]] void fail(const std::string& what) { throw ImageHeaderError(what); }

// Turns the platform's FileError into ImageHeaderError, prefixing the path to the system's
// description.
platform::RegularFile open_image(const std::string& path) {
    try {
        return platform::RegularFile(path);
    } catch (const platform::FileError& e) {
        fail("cannot open " + path + ": " + e.what());
    }
}

// Reads exactly n bytes or reports the header as cut short.
template <std::size_t N>
std::array<std::uint8_t, N> read_exact(ByteSource& src, std::uint64_t offset, const char* format) {
    std::array<std::uint8_t, N> out{};
    // Any short read, including a failed file read that FileSource reports as 0 bytes, becomes the
    // "truncated <format> header" error.
    if (src.read_at(offset, out.data(), N) != N) fail(std::string("truncated ") + format + " header");
    return out;
}

// be16 of the bytes 0x01 0x02 gives 0x0102; le16 of the same bytes gives 0x0201.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
// The low 32 bits come from the first four bytes and the high 32 bits from the next four.
std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t{le32(p)} | (std::uint64_t{le32(p + 4)} << 32); }
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// Zero in either dimension and anything above max_dimension are rejected, so the narrowing cast
// below cannot lose bits.
ImageSize checked_size(std::uint64_t width, std::uint64_t height, const char* format) {
    if (width == 0 || height == 0) fail(std::string("damaged ") + format + " header: zero image size");
    if (width > max_dimension || height > max_dimension)
        fail(std::string("damaged ") + format + " header: image size out of range");
    return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// Sequential reader with a small buffer, for the JPEG marker walk.
class Cursor {
public:
    explicit Cursor(ByteSource& src) : src_(src) {}
    bool next(std::uint8_t& byte) {
        // Refills from the next byte after the buffer when it is used up; an empty refill reports
        // the end of the data and leaves base_ unchanged.
        if (pos_ == len_) {
            base_ += len_;
            pos_ = 0;
            len_ = src_.read_at(base_, buf_.data(), buf_.size());
            if (len_ == 0) return false;
        }
        byte = buf_[pos_++];
        return true;
    }
    // The absolute offset of the byte the next call to next() will return.
    std::uint64_t offset() const { return base_ + pos_; }
    // Drops the buffer, so the next call to next() reads fresh from the new offset.
    void seek(std::uint64_t offset) {
        base_ = offset;
        pos_ = len_ = 0;
    }

private:
    ByteSource& src_;
    std::array<std::uint8_t, 4096> buf_{};
    std::uint64_t base_ = 0;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// Walks the marker segments from offset 2 and returns the size from the first frame (SOF) header;
// it fails if an EOI or SOS marker comes first.
ImageSize read_jpeg(ByteSource& src) {
    const auto soi = read_exact<2>(src, 0, "JPEG");
    if (soi[0] != 0xFF || soi[1] != 0xD8) fail("not a JPEG file (no start-of-image marker)");
    Cursor cur(src);
    cur.seek(2);
    for (;;) {
        // Like the reference decoder, skip stray bytes before a marker and any fill bytes.
        std::uint8_t byte = 0;
        // Stray bytes up to the first 0xFF are skipped, then any run of 0xFF fill bytes, so byte
        // ends on the marker code.
        do {
            if (!cur.next(byte)) fail("truncated JPEG header: no frame header found");
        } while (byte != 0xFF);
        do {
            if (!cur.next(byte)) fail("truncated JPEG header: no frame header found");
        } while (byte == 0xFF);
        const std::uint8_t marker = byte;
        // The 0x00 stuffing byte, TEM (0x01) and the RST0 to RST7 markers carry no length field,
        // so the search for the next marker goes on straight after them.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD8) fail("damaged JPEG header: repeated start-of-image marker");
        // EOI or the start of scan data before any frame header means the size was never stored.
        if (marker == 0xD9 || marker == 0xDA) fail("damaged JPEG header: no frame header before the image data");
        // The length is read straight from the source at the cursor's offset, bypassing the
        // cursor's buffer. The length counts its own two bytes, so 2 is the smallest valid value.
        const auto len_bytes = read_exact<2>(src, cur.offset(), "JPEG");
        const std::uint16_t length = be16(len_bytes.data());
        if (length < 2) fail("damaged JPEG header: bad segment length");
        // SOF0 to SOF15, leaving out DHT (0xC4), JPG (0xC8) and DAC (0xCC), which share that range
        // but are not frame headers.
        const bool is_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (is_frame) {
            if (length < 8) fail("damaged JPEG header: frame header too short");
            // The six bytes after the length field are the sample precision, the height, the width
            // and the component count; only height and width are used.
            const auto sof = read_exact<6>(src, cur.offset() + 2, "JPEG");
            const std::uint16_t height = be16(sof.data() + 1);
            const std::uint16_t width = be16(sof.data() + 3);
            // A zero height in the frame header means the height is deferred to a later DNL
            // segment, which this reader does not follow.
            if (height == 0) fail("damaged JPEG header: image height not stored in the frame header");
            return checked_size(width, height, "JPEG");
        }
        // The cursor stands on the length field, so adding the length lands just past the segment.
        // For example, a length field at 100 with length 16 resumes the walk at 116.
        cur.seek(cur.offset() + length);
    }
}

ImageSize read_png(ByteSource& src) {
    // 24 bytes cover the signature (8), the IHDR chunk length (4), the chunk type (4), the width
    // (4) and the height (4).
    const auto head = read_exact<24>(src, 0, "PNG");
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::memcmp(head.data(), signature, 8) != 0) fail("not a PNG file (bad signature)");
    // PNG requires IHDR to be the first chunk, with exactly 13 data bytes.
    if (be32(head.data() + 8) != 13 || std::memcmp(head.data() + 12, "IHDR", 4) != 0)
        fail("damaged PNG header: the first chunk is not a valid IHDR");
    // Bytes 24 and 25 are the bit depth and colour type. The compression, filter and interlace
    // bytes are read too, so the header must reach offset 29, but they are not checked.
    const auto rest = read_exact<5>(src, 24, "PNG");
    const std::uint8_t depth = rest[0];
    const std::uint8_t colour = rest[1];
    // These are the depth and colour-type pairs PNG allows: grey takes 1 to 16 bits, palette 1 to
    // 8, and truecolour and the alpha types only 8 or 16.
    const bool depth_ok = (colour == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                          (colour == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                          ((colour == 2 || colour == 4 || colour == 6) && (depth == 8 || depth == 16));
    if (!depth_ok) fail("damaged PNG header: invalid bit depth or colour type");
    return checked_size(be32(head.data() + 16), be32(head.data() + 20), "PNG");
}

ImageSize read_bmp(ByteSource& src) {
    // The 14-byte file header plus the 4-byte info header size at offset 14.
    const auto head = read_exact<18>(src, 0, "BMP");
    if (head[0] != 'B' || head[1] != 'M') fail("not a BMP file (bad signature)");
    const std::uint32_t info_size = le32(head.data() + 14);
    // The 12-byte core header stores 16-bit unsigned width and height at offsets 18 and 20.
    if (info_size == 12) {  // OS/2 core header: 16-bit unsigned sizes
        const auto dims = read_exact<4>(src, 18, "BMP");
        return checked_size(le16(dims.data()), le16(dims.data() + 2), "BMP");
    }
    // Other info headers between 16 and 4096 bytes are read as storing signed 32-bit width and
    // height at offsets 18 and 22.
    if (info_size < 16 || info_size > 4096) fail("damaged BMP header: unknown info header size");
    const auto dims = read_exact<8>(src, 18, "BMP");
    const auto width = static_cast<std::int32_t>(le32(dims.data()));
    const auto height = static_cast<std::int32_t>(le32(dims.data() + 4));  // negative: rows stored top-down
    if (width <= 0) fail("damaged BMP header: invalid width");
    // Negation is done in 64 bits so that INT32_MIN becomes 2147483648 instead of overflowing;
    // that value exceeds max_dimension, so checked_size rejects it.
    const std::int64_t abs_height = height < 0 ? -static_cast<std::int64_t>(height) : height;
    return checked_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(abs_height), "BMP");
}

// Handles classic TIFF (version 42) and BigTIFF (version 43). It reads only the first image
// directory, looking for the ImageWidth (256) and ImageLength (257) tags.
ImageSize read_tiff(ByteSource& src) {
    const auto head = read_exact<8>(src, 0, "TIFF");
    bool little = false;
    if (head[0] == 'I' && head[1] == 'I') little = true;
    else if (!(head[0] == 'M' && head[1] == 'M')) fail("not a TIFF file (bad byte order mark)");
    auto u16 = [little](const std::uint8_t* p) { return little ? le16(p) : be16(p); };
    auto u32 = [little](const std::uint8_t* p) { return little ? le32(p) : be32(p); };
    auto u64 = [little](const std::uint8_t* p) { return little ? le64(p) : be64(p); };
    const std::uint16_t version = u16(head.data() + 2);
    const bool big = version == 43;
    if (version != 42 && !big) fail("not a TIFF file (bad version number)");

    std::uint64_t ifd = 0;
    if (big) {
        // The BigTIFF header is 16 bytes: a 2-byte offset size that must be 8, two zero bytes, and
        // a 64-bit offset to the first directory.
        const auto ext = read_exact<16>(src, 0, "TIFF");
        if (u16(ext.data() + 4) != 8 || u16(ext.data() + 6) != 0) fail("damaged TIFF header: bad BigTIFF offset size");
        ifd = u64(ext.data() + 8);
    } else {
        ifd = u32(head.data() + 4);
    }
    // A directory offset that points back into the header (below 8 bytes, or 16 for BigTIFF) is
    // rejected.
    if (ifd < (big ? 16u : 8u)) fail("damaged TIFF header: bad directory offset");

    // The entry count is 16-bit in classic TIFF and 64-bit in BigTIFF; ifd then moves past the
    // count to the first entry.
    std::uint64_t count = 0;
    if (big) {
        count = u64(read_exact<8>(src, ifd, "TIFF").data());
        ifd += 8;
    } else {
        count = u16(read_exact<2>(src, ifd, "TIFF").data());
        ifd += 2;
    }
    const std::size_t entry_size = big ? 20 : 12;
    // Real directories hold a few dozen entries; the cap keeps a forged count from stalling us.
    count = std::min<std::uint64_t>(count, 65535);
    std::uint64_t width = 0, height = 0;
    bool have_width = false, have_height = false;
    std::array<std::uint8_t, 20> entry{};
    // Each entry is read on its own and the loop ends as soon as both tags are found. A repeated
    // tag met before that overwrites the earlier value.
    for (std::uint64_t i = 0; i < count && !(have_width && have_height); ++i) {
        if (src.read_at(ifd + i * entry_size, entry.data(), entry_size) != entry_size) fail("truncated TIFF header");
        const std::uint16_t tag = u16(entry.data());
        if (tag != 256 && tag != 257) continue;
        const std::uint16_t type = u16(entry.data() + 2);
        const std::uint64_t n = big ? u64(entry.data() + 4) : u32(entry.data() + 4);
        // With a count of 1, the value sits inline in the entry: at byte 8 of the 12-byte classic
        // entry, or byte 12 of the 20-byte BigTIFF entry.
        const std::uint8_t* value = entry.data() + (big ? 12 : 8);
        if (n != 1) fail("damaged TIFF header: bad image size field");
        std::uint64_t v = 0;
        // Type 3 is SHORT and 4 is LONG; type 16 (LONG8) is accepted only in BigTIFF.
        if (type == 3) v = u16(value);
        else if (type == 4) v = u32(value);
        else if (type == 16 && big) v = u64(value);
        else fail("damaged TIFF header: bad image size field type");
        if (tag == 256) {
            width = v;
            have_width = true;
        } else {
            height = v;
            have_height = true;
        }
    }
    if (!have_width || !have_height) fail("damaged TIFF header: image size missing");
    return checked_size(width, height, "TIFF");
}

ImageSize read_webp(ByteSource& src) {
    // 20 bytes cover "RIFF", the RIFF size, "WEBP", the first chunk's four-character code and its
    // size; the chunk payload starts at offset 20.
    const auto head = read_exact<20>(src, 0, "WebP");
    if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WEBP", 4) != 0)
        fail("not a WebP file (bad RIFF signature)");
    const std::uint8_t* chunk = head.data() + 12;
    if (std::memcmp(chunk, "VP8X", 4) == 0) {
        const auto ext = read_exact<10>(src, 20, "WebP");
        // VP8X stores the canvas width and height minus one as 24-bit little-endian values after 4
        // flag bytes. For example, FF 03 00 gives 0x3FF + 1 = 1024, and the result is at most
        // 2^24.
        const std::uint32_t w = 1 + (ext[4] | (ext[5] << 8) | (ext[6] << 16));
        const std::uint32_t h = 1 + (ext[7] | (ext[8] << 8) | (ext[9] << 16));
        return checked_size(w, h, "WebP");
    }
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
        const auto ll = read_exact<5>(src, 20, "WebP");
        if (ll[0] != 0x2F) fail("damaged WebP header: bad lossless signature");
        // After the 0x2F signature come 14 bits of width minus one, 14 bits of height minus one,
        // one alpha bit and 3 version bits.
        const std::uint32_t bits = le32(ll.data() + 1);
        if ((bits >> 29) != 0) fail("damaged WebP header: unknown lossless version");
        return checked_size((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, "WebP");
    }
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        const auto frame = read_exact<10>(src, 20, "WebP");
        // Bit 0 of the VP8 frame tag is 0 for a key frame. The start code 9D 01 2A follows, then
        // 16-bit width and height whose top two bits are masked off. A zero size can reach
        // checked_size and is rejected there.
        if ((frame[0] & 1) != 0) fail("damaged WebP header: first frame is not a key frame");
        if (frame[3] != 0x9D || frame[4] != 0x01 || frame[5] != 0x2A) fail("damaged WebP header: bad start code");
        return checked_size(le16(frame.data() + 6) & 0x3FFF, le16(frame.data() + 8) & 0x3FFF, "WebP");
    }
    fail("damaged WebP header: unknown first chunk");
}

// Reads P1 to P6 headers. The bitmap types P1 and P4 stop after the height, while the others also
// need a maximum sample value from 1 to 65535.
ImageSize read_pnm(ByteSource& src) {
    const auto magic = read_exact<2>(src, 0, "PNM");
    if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') fail("not a PNM file (bad magic number)");
    Cursor cur(src);
    cur.seek(2);
    std::uint8_t c = 0;
    bool have = cur.next(c);
    auto read_number = [&]() -> std::uint64_t {
        // Whitespace and comments may precede each number; a comment runs to the end of its line.
        bool separated = false;
        // At least one whitespace or comment must come before each number, so a digit straight
        // after the magic number is refused. A comment stops on its line ending, which the loop
        // then consumes as whitespace.
        while (have && (std::isspace(c) || c == '#')) {
            separated = true;
            if (c == '#') {
                while (have && c != '\n' && c != '\r') have = cur.next(c);
            } else {
                have = cur.next(c);
            }
        }
        if (!have) fail("truncated PNM header");
        if (!separated || !std::isdigit(c)) fail("damaged PNM header: expected an image size");
        std::uint64_t value = 0;
        while (have && std::isdigit(c)) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Checking after each digit stops the value before it could overflow 64 bits.
            if (value > max_dimension) fail("damaged PNM header: image size out of range");
            have = cur.next(c);
        }
        // A number must end in whitespace or '#'; data that ends right after the digits counts as
        // cut short.
        if (!have) fail("truncated PNM header");
        if (!std::isspace(c) && c != '#') fail("damaged PNM header: expected an image size");
        return value;
    };
    const std::uint64_t width = read_number();
    const std::uint64_t height = read_number();
    const bool bitmap = magic[1] == '1' || magic[1] == '4';
    if (!bitmap) {
        const std::uint64_t max_value = read_number();
        if (max_value == 0 || max_value > 65535) fail("damaged PNM header: bad maximum sample value");
    }
    return checked_size(width, height, "PNM");
}

ImageSize read_from(ImageFormat format, ByteSource& src) {
    switch (format) {
        case ImageFormat::Jpeg: return read_jpeg(src);
        case ImageFormat::Png: return read_png(src);
        case ImageFormat::Bmp: return read_bmp(src);
        case ImageFormat::Tiff: return read_tiff(src);
        case ImageFormat::Webp: return read_webp(src);
        case ImageFormat::Pnm: return read_pnm(src);
        case ImageFormat::Unknown: break;
    }
    // Also reached for Unknown, which no reader handles.
    fail("unsupported image format");
}

// Takes the name after the last '/' or '\' and returns the lower-cased text after its last dot.
// For example, "a.b/Photo.JPG" gives "jpg", "a.b/photo" gives an empty string, and "x.tar.gz"
// gives "gz".
std::string extension_of(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return ext;
}

}  // namespace

ImageFormat format_from_extension(const std::string& path) {
    const std::string ext = extension_of(path);
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return ImageFormat::Jpeg;
    if (ext == "png") return ImageFormat::Png;
    if (ext == "bmp") return ImageFormat::Bmp;
    if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
    if (ext == "webp") return ImageFormat::Webp;
    if (ext == "pbm" || ext == "pgm" || ext == "ppm" || ext == "pnm") return ImageFormat::Pnm;
    return ImageFormat::Unknown;
}

// Each test checks the length first, so data shorter than a signature never matches it. '*' and
// '+' are the TIFF version bytes 42 and 43, and the PNM test needs whitespace after the magic
// number.
ImageFormat format_from_content(const std::uint8_t* data, std::size_t size) {
    auto starts_with = [&](std::size_t offset, const char* text, std::size_t n) {
        return size >= offset + n && std::memcmp(data + offset, text, n) == 0;
    };
    // Three bytes FF D8 FF are required here, one more than read_jpeg checks.
    if (starts_with(0, "\xFF\xD8\xFF", 3)) return ImageFormat::Jpeg;
    if (starts_with(0, "\x89PNG\r\n\x1A\n", 8)) return ImageFormat::Png;
    if (starts_with(0, "BM", 2)) return ImageFormat::Bmp;
    if (starts_with(0, "II*\0", 4) || starts_with(0, "MM\0*", 4) || starts_with(0, "II+\0", 4) ||
        starts_with(0, "MM\0+", 4))
        return ImageFormat::Tiff;
    if (starts_with(0, "RIFF", 4) && starts_with(8, "WEBP", 4)) return ImageFormat::Webp;
    if (size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' && std::isspace(data[2]))
        return ImageFormat::Pnm;
    return ImageFormat::Unknown;
}

// Only the extension decides the format; the file is opened only when that format is known, and
// the content's signature is not compared.
ImageSize read_image_header(const std::string& path) {
    const ImageFormat format = format_from_extension(path);
    if (format == ImageFormat::Unknown) {
        const std::string ext = extension_of(path);
        fail(ext.empty() ? "unsupported image format: the file name has no extension"
                         : "unsupported image format \"" + ext + "\"");
    }
    platform::RegularFile file = open_image(path);
    FileSource src(file);
    return read_from(format, src);
}

// The caller's format is trusted as given; only the chosen reader's own checks apply to the bytes.
ImageSize read_image_header(ImageFormat format, const std::uint8_t* data, std::size_t size) {
    MemorySource src(data, size);
    return read_from(format, src);
}

std::string format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Tiff: return "TIFF";
        case ImageFormat::Webp: return "WebP";
        case ImageFormat::Pnm: return "PNM";
        case ImageFormat::Unknown: break;
    }
    return "unknown";
}

}  // namespace kartello::core
