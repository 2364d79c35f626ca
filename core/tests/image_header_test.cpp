/*
 * Checks that read_image_header takes an image's width and height from its first bytes, with the
 * parser chosen by file extension or by an explicit ImageFormat, and that each refused input
 * throws ImageHeaderError with a message naming the cause. Real files come from encode() and are
 * stored by the fixture's write() in a temporary directory that SetUp creates and TearDown removes
 * around each test. Hand-built byte arrays then probe header corner cases.
 */
#include "core/image_header.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include "core/reference/cv_files.hpp"
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kartello::core::format_from_extension;
using kartello::core::ImageFormat;
using kartello::core::ImageHeaderError;
using kartello::core::read_image_header;

namespace {

using Bytes = std::vector<std::uint8_t>;

class ImageHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps separate test processes apart; tests within one process reuse the
        // name, because TearDown removes the directory before the next SetUp.
        dir_ = fs::temp_directory_path() / ("kartello_header_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const Bytes& bytes) {
        const auto path = (dir_ / name).string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the path is returned; an existing file of that name is overwritten.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path dir_;
};

// A uniform grey image; a failed encode is recorded as a test failure but whatever bytes were
// produced are still returned.
Bytes encode(const std::string& ext, int width, int height, int type = CV_8UC3) {
    cv::Mat image(height, width, type, cv::Scalar::all(90));
    std::vector<uchar> out;
    EXPECT_TRUE(kartello::cvfiles::imencode(ext, image, out)) << ext;
    return Bytes(out.begin(), out.end());
}

// Big-endian, as JPEG lengths and dimensions are stored: 30002 (0x7532) becomes 0x75, 0x32.
void put_be16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// Only ImageHeaderError is caught; the sentinel contains none of the expected phrases, so an input
// that does not throw fails the substring check.
std::string error_of(const std::string& path) {
    try {
        read_image_header(path);
    } catch (const ImageHeaderError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(ImageHeaderFormat, ChosenByExtensionIgnoringCase) {
    // Only the final extension of the last path component counts, in any letter case; a bare word,
    // a dotted directory, a compressed suffix or a trailing dot give Unknown.
    const std::vector<std::pair<std::string, ImageFormat>> cases = {
        {"a/page.jpg", ImageFormat::Jpeg},  {"PAGE.JPG", ImageFormat::Jpeg},
        {"x.Jpeg", ImageFormat::Jpeg},      {"x.jpe", ImageFormat::Jpeg},
        {"x.png", ImageFormat::Png},        {"x.BMP", ImageFormat::Bmp},
        {"x.tif", ImageFormat::Tiff},       {"x.TIFF", ImageFormat::Tiff},
        {"x.webp", ImageFormat::Webp},      {"x.pbm", ImageFormat::Pnm},
        {"x.pgm", ImageFormat::Pnm},        {"x.ppm", ImageFormat::Pnm},
        {"x.pnm", ImageFormat::Pnm},        {"x.txt", ImageFormat::Unknown},
        {"jpg", ImageFormat::Unknown},      {"dir.jpg/file", ImageFormat::Unknown},
        {"x.jpg.gz", ImageFormat::Unknown}, {"x.", ImageFormat::Unknown},
    };
    for (const auto& [path, format] : cases) EXPECT_EQ(format_from_extension(path), format) << path;
}

TEST_F(ImageHeaderTest, ReadsStoredSizeOfEveryFormat) {
    struct Case {
        std::string name;
        std::string ext;
        int type;
    };
    const std::vector<Case> cases = {
        {"a.jpg", ".jpg", CV_8UC3},   {"a.JPEG", ".jpg", CV_8UC1}, {"a.png", ".png", CV_8UC4},
        {"b.png", ".png", CV_16UC1},  {"a.bmp", ".bmp", CV_8UC3},  {"a.tiff", ".tiff", CV_8UC3},
        {"a.webp", ".webp", CV_8UC3}, {"a.ppm", ".ppm", CV_8UC3},  {"a.pgm", ".pgm", CV_8UC1},
        {"a.pbm", ".pbm", CV_8UC1},
    };
    for (const auto& c : cases) {
        // 301 by 187 is odd and not square, so swapped dimensions are caught; "a.JPEG" checks that
        // an upper-case name still reaches the JPEG parser.
        const auto path = write(c.name, encode(c.ext, 301, 187, c.type));
        const auto size = read_image_header(path);
        EXPECT_EQ(size.width, 301u) << c.name;
        EXPECT_EQ(size.height, 187u) << c.name;
    }
}

TEST_F(ImageHeaderTest, FailuresCarryAClearDescription) {
    const auto png = encode(".png", 20, 10);
    struct Case {
        std::string path;
        std::string expected_part;
    };
    // A path ending in a slash has no extension, so it is refused as unsupported.
    const std::vector<Case> cases = {
        {write("notes.txt", {'h', 'i'}), "unsupported image format"},
        {write("noext", png), "unsupported image format"},
        {(dir_ / "missing.jpg").string(), "No such file or directory"},
        {write("png-inside.jpg", png), "not a JPEG file"},
        {write("empty.png", {}), "truncated PNG header"},
        {write("text.bmp", {'B', 'M'}), "truncated BMP header"},
        {dir_.string() + "/", "unsupported image format"},
    };
    for (const auto& c : cases)
        EXPECT_NE(error_of(c.path).find(c.expected_part), std::string::npos) << c.path << ": " << error_of(c.path);
    // A directory with an image extension passes the format check and must then fail the
    // regular-file check.
    fs::create_directories(dir_ / "folder.jpg");
    EXPECT_NE(error_of((dir_ / "folder.jpg").string()).find("not a regular file"), std::string::npos);
}

TEST_F(ImageHeaderTest, EveryTruncationOfTheHeaderFails) {
    for (const std::string ext : {".jpg", ".png", ".bmp", ".tiff", ".webp", ".ppm"}) {
        const auto full = encode(ext, 64, 48);
        // The full file must read first, so a throw below comes from the truncation and not from a
        // bad encode.
        const auto ok = read_image_header(write("full" + ext, full));
        ASSERT_EQ(ok.width, 64u) << ext;
        // Cutting the file anywhere before the size fields must fail, never report a size.
        for (std::size_t len = 0; len < (ext == ".ppm" ? 13u : 12u); ++len) {
            // Each prefix overwrites the same file name, so every length is read from a file of
            // exactly that size.
            const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
            EXPECT_THROW(read_image_header(write("cut" + ext, cut)), ImageHeaderError) << ext << " " << len;
        }
    }
}

TEST(ImageHeaderBytes, HandWrittenHeaders) {
    auto le32 = [](std::uint32_t v) {
        return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // A 14-byte BMP file header with pixel offset 54; each case appends an info header whose first
    // field is its size, 40 for signed 32-bit dimensions or 12 for the OS/2 layout with 16-bit
    // ones.
    const Bytes bmp_file_head = cat({{'B', 'M'}, le32(0), le32(0), le32(54)});
    struct Case {
        std::string what;
        ImageFormat format;
        Bytes bytes;
        std::uint32_t width, height;  // 0: must fail
    };
    // Traced: height -5 is top-down, reported as 5; 0x80000000 has no positive counterpart; the MM
    // TIFF holds width 33 as SHORT and height 0x00010002 = 65538 as LONG; BigTIFF holds LONG 10
    // and LONG8 20; VP8X stores 0x00031F = 799 plus one, so 800, and 15 + 1 = 16; VP8L packs
    // 14-bit 99 and 49, giving 100 by 50.
    const std::vector<Case> cases = {
        {"bmp top-down", ImageFormat::Bmp,
         cat({bmp_file_head, le32(40), le32(7), le32(static_cast<std::uint32_t>(-5))}), 7, 5},
        {"bmp int-min height", ImageFormat::Bmp, cat({bmp_file_head, le32(40), le32(7), le32(0x80000000u)}), 0, 0},
        {"bmp negative width", ImageFormat::Bmp,
         cat({bmp_file_head, le32(40), le32(static_cast<std::uint32_t>(-7)), le32(5)}), 0, 0},
        {"bmp os/2", ImageFormat::Bmp, cat({bmp_file_head, le32(12), {9, 0, 4, 0}}), 9, 4},
        {"tiff big-endian short",
         ImageFormat::Tiff,
         {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2, 1, 0, 0, 3, 0, 0, 0, 1, 0, 33, 0, 0, 1, 1, 0, 4, 0, 0, 0, 1, 0, 1, 0, 2},
         33,
         65538},
        {"tiff no height",
         ImageFormat::Tiff,
         {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 3, 0, 1, 0, 0, 0, 33, 0, 0, 0},
         0,
         0},
        {"tiff directory loops past end", ImageFormat::Tiff, {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF}, 0, 0},
        {"bigtiff", ImageFormat::Tiff,
         cat({{'I', 'I', 43, 0, 8, 0, 0, 0},
              {16, 0, 0, 0, 0, 0, 0, 0},
              {2, 0, 0, 0, 0, 0, 0, 0},
              {0, 1, 4, 0},
              {1, 0, 0, 0, 0, 0, 0, 0},
              {10, 0, 0, 0, 0, 0, 0, 0},
              {1, 1, 16, 0},
              {1, 0, 0, 0, 0, 0, 0, 0},
              {20, 0, 0, 0, 0, 0, 0, 0}}),
         10, 20},
        {"webp extended", ImageFormat::Webp,
         cat({{'R', 'I', 'F', 'F'},
              le32(30),
              {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'},
              le32(10),
              le32(0),
              {0x1F, 0x03, 0, 0x0F, 0, 0}}),
         800, 16},
        {"webp lossless", ImageFormat::Webp,
         cat({{'R', 'I', 'F', 'F'},
              le32(30),
              {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'},
              le32(10),
              {0x2F},
              le32((99u) | (49u << 14))}),
         100, 50},
        {"webp lossy zero width", ImageFormat::Webp,
         cat({{'R', 'I', 'F', 'F'},
              le32(30),
              {'W', 'E', 'B', 'P', 'V', 'P', '8', ' '},
              le32(10),
              {0, 0, 0, 0x9D, 1, 0x2A, 0, 0, 5, 0}}),
         0, 0},
        {"pnm comments", ImageFormat::Pnm,
         Bytes{'P', '6', '\n', '#', ' ', 'x', '\n', '1', '2', ' ', '#', 'c', '\n', '3', '4', '\n', '2', '5', '5', '\n'},
         12, 34},
        {"pbm has no maximum", ImageFormat::Pnm, Bytes{'P', '4', ' ', '8', ' ', '2', '\n'}, 8, 2},
        {"pnm zero maximum", ImageFormat::Pnm, Bytes{'P', '5', ' ', '8', ' ', '2', ' ', '0', '\n'}, 0, 0},
        {"pnm glued number", ImageFormat::Pnm, Bytes{'P', '5', '\n', '1', '2', 'x', ' ', '3', '\n'}, 0, 0},
        {"pnm huge", ImageFormat::Pnm,
         Bytes{'P', '5', ' ', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', ' ', '3', ' '}, 0, 0},
        {"pnm P7", ImageFormat::Pnm, Bytes{'P', '7', ' ', '1', ' ', '1', ' '}, 0, 0},
        {"png bad colour type",
         ImageFormat::Png,
         {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
          'R',  0,   0,   0,   4,    0,    0,    0,    4, 8, 5, 0,  0,   0},
         0,
         0},
        {"unknown", ImageFormat::Unknown, {'P', '6', ' ', '1', ' ', '1', ' '}, 0, 0},
    };
    // Failing cases include a TIFF with only the width tag, an entry count of 0xFFFF with no
    // entries, zero VP8 width, zero PNM maximum, digits glued to a letter, an eleven-digit width,
    // P7, PNG colour type 5 and Unknown format.
    for (const auto& c : cases) {
        if (c.width == 0) {
            // The format is passed explicitly, so these bytes are parsed without any file or
            // extension.
            EXPECT_THROW(read_image_header(c.format, c.bytes.data(), c.bytes.size()), ImageHeaderError) << c.what;
        } else {
            const auto size = read_image_header(c.format, c.bytes.data(), c.bytes.size());
            EXPECT_EQ(size.width, c.width) << c.what;
            EXPECT_EQ(size.height, c.height) << c.what;
        }
    }
}

TEST(ImageHeaderBytes, JpegFrameFoundAfterOtherSegmentsAndFillBytes) {
    auto jpeg = encode(".jpg", 50, 40);
    // Put a large application segment and fill bytes between start-of-image and the rest.
    Bytes app(2 + 2 + 30000, 0x41);
    // Marker FF E1, then a length of 30002 counting its two bytes plus the 30000 payload bytes;
    // the parser must skip the segment by this length.
    app[0] = 0xFF;
    app[1] = 0xE1;
    put_be16(app, 2, 30002);
    // Two 0xFF fill bytes sit before the segment's own marker, and the encoded JPEG follows
    // without its start-of-image.
    Bytes padded = {0xFF, 0xD8, 0xFF, 0xFF};
    padded.insert(padded.end(), app.begin(), app.end());
    padded.insert(padded.end(), jpeg.begin() + 2, jpeg.end());
    const auto size = read_image_header(ImageFormat::Jpeg, padded.data(), padded.size());
    EXPECT_EQ(size.width, 50u);
    EXPECT_EQ(size.height, 40u);

    // A scan that starts before any frame header has no size to give.
    const Bytes no_frame = {0xFF, 0xD8, 0xFF, 0xDA, 0, 4, 0, 0, 0xFF, 0xD9};
    EXPECT_THROW(read_image_header(ImageFormat::Jpeg, no_frame.data(), no_frame.size()), ImageHeaderError);
    // A frame header that stores height 0 (size given later by a DNL marker) is refused.
    Bytes zero_height = jpeg;
    // Finds the first FF C0 frame marker and zeroes the height at offsets 5 and 6, after the
    // two-byte length and one-byte precision; the bound keeps the width bytes at 7 and 8 in range.
    for (std::size_t i = 2; i + 9 < zero_height.size(); ++i) {
        if (zero_height[i] == 0xFF && zero_height[i + 1] == 0xC0) {
            put_be16(zero_height, i + 5, 0);
            break;
        }
    }
    EXPECT_THROW(read_image_header(ImageFormat::Jpeg, zero_height.data(), zero_height.size()), ImageHeaderError);
}
