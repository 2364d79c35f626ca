// The strict decoder shared by the edit commands, get_cards_2 and the window's small copies.
#include "core/image_decoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/reference/cv_files.hpp"
#include <opencv2/imgproc.hpp>

#include "page_fixtures.hpp"

namespace kartello::core {
namespace {

using testing::TempDir;

// Writes the bytes as the whole file, replacing any earlier content; the stream is a temporary, so
// the file is closed before the function returns.
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Encodes through the project's cvfiles wrapper; params are passed on as flag and value pairs, as
// in the progressive JPEG request below.
std::vector<std::uint8_t> encode(const std::string& ext, const cv::Mat& image, const std::vector<int>& params = {}) {
    std::vector<std::uint8_t> bytes;
    kartello::cvfiles::imencode(ext, image, bytes, params);
    return bytes;
}

// Appends v most significant byte first, the byte order PNG uses for its lengths and sizes: 13
// becomes 00 00 00 0D.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A PNG that is all header: its size is whatever it claims, with no pixel data behind it.
std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
    // The signature is followed by one IHDR chunk of length 13 carrying the given width and
    // height, and nothing after it, so the stated size is backed by no pixel data.
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_be32(out, 13);
    out.insert(out.end(), {'I', 'H', 'D', 'R'});
    put_be32(out, width);
    put_be32(out, height);
    out.insert(out.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
    return out;
}

// A small real JPEG whose frame header claims another size.
std::vector<std::uint8_t> jpeg_claiming(std::uint16_t width, std::uint16_t height) {
    // The real picture is 64 by 64; only the stated size changes, so a decoder that went past the
    // header would meet data for far fewer pixels than it was told.
    std::vector<std::uint8_t> bytes = encode(".jpg", cv::Mat(64, 64, CV_8UC3, cv::Scalar(200, 100, 50)));
    // Finds the first 0xFF 0xC0 marker; height is then written at i+5 and i+6 and width at i+7 and
    // i+8, each big-endian. The i + 9 bound keeps i + 8 inside the buffer.
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width);
            return bytes;
        }
    }
    // The unchanged bytes are returned so the case still runs on a readable file while the failure
    // is recorded.
    ADD_FAILURE() << "no baseline frame header in the encoded JPEG";
    return bytes;
}

// A progressive JPEG whose second scan (a first pass over some AC coefficients) is repeated until the file holds
// `scans` scans: each copy decodes to the same coefficients, so the file stays readable.
std::vector<std::uint8_t> jpeg_with_many_scans(int scans) {
    // A 256 by 256 corner of a rendered page gives the scans real content to code.
    const cv::Mat image = testing::render_page(testing::one_card(255));
    std::vector<std::uint8_t> bytes =
        encode(".jpg", image(cv::Rect(0, 0, 256, 256)), {kartello::cvfiles::IMWRITE_JPEG_PROGRESSIVE, 1});
    // Collects every 0xFF 0xDA start-of-scan marker; coded data follows each 0xFF with a zero
    // byte, so these hits are real markers. Fewer than three scans means the encoder did not write
    // a progressive file.
    std::vector<std::size_t> sos;
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) sos.push_back(i);
    if (sos.size() < 3) {
        ADD_FAILURE() << "not a progressive JPEG";
        return bytes;
    }
    // The scan ends at the next marker that is neither a stuffed byte nor a restart marker.
    std::size_t end = sos[1] + 2 + ((bytes[sos[1] + 2] << 8) | bytes[sos[1] + 3]);
    while (!(bytes[end] == 0xFF && bytes[end + 1] != 0 && (bytes[end + 1] < 0xD0 || bytes[end + 1] > 0xD7))) ++end;
    // end first skips the scan header (marker plus its big-endian length), then walks over the
    // coded data; scan holds the whole second scan, header and data, to be copied byte for byte.
    const std::vector<std::uint8_t> scan(bytes.begin() + static_cast<std::ptrdiff_t>(sos[1]),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
    // out keeps everything up to the end of the second scan, the copies are inserted there, and
    // the rest of the original (later scans and the end marker) follows.
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    // Counting starts at the scans already present, so the file ends with exactly `scans` scans:
    // with 10 from the encoder and scans = 400, 390 copies are added. If `scans` is not above the
    // encoder's count, nothing is added.
    for (int n = static_cast<int>(sos.size()); n < scans; ++n) out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end());
    return out;
}

// Ignores the size and always returns 8, so every preview here uses the same setting; the scan
// test passes its own chooser returning 1.
const auto any_scale = [](ImageSize) { return 8; };

// within tells whether the stated size fits limit; fitting cases are only read, the others must be
// refused by all three entry points.
struct LimitCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    DecodeLimit limit;
    bool within;
};

// The cases pin the boundary: just-fits is 8192 by 65536, that is 536,870,912 pixels, and its
// limit's first value is exactly that times 3; one-over adds a single 8192-pixel row and must be
// refused. The same 10200 by 13200 header passes page_decode_limit and fails edit_decode_limit.
TEST(ImageDecoder, PixelLimitIsCheckedFromTheHeaderBeforeDecoding) {
    TempDir dir;
    const LimitCase cases[] = {
        {"huge.png", png_header_only(30000, 30000), page_decode_limit, false},
        {"lying.jpg", jpeg_claiming(30000, 30000), page_decode_limit, false},
        {"letter-1200dpi.png", png_header_only(10200, 13200), page_decode_limit, true},
        {"letter-1200dpi-rgba.png", png_header_only(10200, 13200), edit_decode_limit, false},
        {"one-over.png", png_header_only(8192, 8192 * 8 + 1), DecodeLimit{8192ull * 8192 * 8 * 3, 3}, false},
        {"just-fits.png", png_header_only(8192, 8192 * 8), DecodeLimit{8192ull * 8192 * 8 * 3, 3}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        write_bytes(path, c.bytes);
        // These headers have nothing behind them, yet read_encoded_image must accept the fitting
        // ones, so the decision comes from the header alone.
        if (c.within) {
            EXPECT_NO_THROW(read_encoded_image(path, c.limit));
            continue;
        }
        // Every public entry point is tried, so none of them can skip the size check.
        const std::function<void()> entries[] = {
            [&] { read_encoded_image(path, c.limit); },
            [&] { decode_page_bgr(path, c.limit); },
            [&] { decode_preview_bgr(path, c.limit, any_scale); },
        };
        for (const auto& entry : entries) {
            // An exception of any other type escapes the handler below and fails the test; only an
            // ImageDecodeError whose text names the limit passes.
            try {
                entry();
                ADD_FAILURE() << "expected a rejection";
            } catch (const ImageDecodeError& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr("more than the decoding limit"));
            }
        }
    }
}

TEST(ImageDecoder, FormatComesFromTheContentNotTheName) {
    TempDir dir;
    const cv::Mat page = testing::render_page(testing::one_card(255));
    // PNG bytes under a .jpg name must still decode to the page exactly, pixel for pixel.
    write_bytes(dir.file("really-a-png.jpg"), encode(".png", page));
    const DecodedPage decoded = decode_page_bgr(dir.file("really-a-png.jpg"), page_decode_limit);
    EXPECT_FALSE(decoded.damaged);
    EXPECT_EQ(cv::norm(decoded.bgr, page, cv::NORM_INF), 0);

    // Plain text and an empty file carry no picture signature; both the page and the preview
    // decoders must throw ImageDecodeError for them.
    write_bytes(dir.file("words.png"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
    write_bytes(dir.file("empty.png"), {});
    for (const char* name : {"words.png", "empty.png"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(decode_page_bgr(dir.file(name), page_decode_limit), ImageDecodeError);
        EXPECT_THROW(decode_preview_bgr(dir.file(name), page_decode_limit, any_scale), ImageDecodeError);
    }
    // A file that cannot be read is not a data problem.
    try {
        // The ImageDecodeError handler comes first, so a missing file reported as a decoding
        // failure is caught there even if that type derives from CommandError; a read failure must
        // arrive as a CommandError naming the path.
        decode_page_bgr(dir.file("missing.png"), page_decode_limit);
        FAIL() << "expected a rejection";
    } catch (const ImageDecodeError&) {
        FAIL() << "a missing file is no decoding failure";
    } catch (const CommandError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("missing.png"));
    }
}

// Grey sources must come back as three-channel BGR, as imread with IMREAD_COLOR gives them, and
// complete_rows must cover every row when nothing is damaged.
TEST(ImageDecoder, UndamagedPagesDecodeExactlyAsImread) {
    TempDir dir;
    const cv::Mat colour = testing::render_page(testing::three_cards(30));
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    const std::pair<const char*, cv::Mat> pages[] = {
        {"colour.jpg", colour}, {"grey.jpg", grey}, {"colour.png", colour}, {"grey.tif", grey}, {"colour.bmp", colour}};
    for (const auto& [name, image] : pages) {
        SCOPED_TRACE(name);
        const std::string path = testing::save_page(image, dir, name);
        const DecodedPage decoded = decode_page_bgr(path, page_decode_limit);
        const cv::Mat expected = kartello::cvfiles::imread(path, kartello::cvfiles::IMREAD_COLOR);
        EXPECT_FALSE(decoded.damaged);
        EXPECT_EQ(decoded.complete_rows, expected.rows);
        ASSERT_EQ(decoded.bgr.type(), CV_8UC3);
        ASSERT_EQ(decoded.bgr.size(), expected.size());
        EXPECT_EQ(cv::norm(decoded.bgr, expected, cv::NORM_INF), 0);
    }
}

TEST(ImageDecoder, TruncatedJpegKeepsOnlyTheRowsBeforeTheDamage) {
    TempDir dir;
    const cv::Mat page = testing::render_page(testing::four_cards(255));
    const std::string whole_path = testing::save_page(page, dir, "whole.jpg");
    const std::vector<std::uint8_t> whole = testing::read_bytes(whole_path);
    const cv::Mat intact = kartello::cvfiles::imread(whole_path, kartello::cvfiles::IMREAD_COLOR);
    int previous_rows = 0;
    // Ever longer prefixes of one file: each must keep strictly more complete rows than the
    // shorter prefix before it, and fewer than the whole page. previous_rows starts at 0, so even
    // 5% of the file must yield at least one row.
    for (const double kept : {0.05, 0.3, 0.6, 0.95}) {
        SCOPED_TRACE(kept);
        // The same path is rewritten for each prefix.
        const std::string path = dir.file("cut.jpg");
        write_bytes(path, {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * kept)});
        const DecodedPage decoded = decode_page_bgr(path, page_decode_limit);
        EXPECT_TRUE(decoded.damaged);
        EXPECT_GT(decoded.complete_rows, previous_rows);
        EXPECT_LT(decoded.complete_rows, page.rows);
        previous_rows = decoded.complete_rows;
        // Every row counted as decoded is exactly the row of the whole file.
        const cv::Range good(0, decoded.complete_rows);
        EXPECT_EQ(cv::norm(decoded.bgr.rowRange(good), intact.rowRange(good), cv::NORM_INF), 0);
        // The strict uses refuse the file outright.
        EXPECT_THROW(decode_strict(read_encoded_image(path, edit_decode_limit)), ImageDecodeError);
        EXPECT_THROW(decode_preview_bgr(path, page_decode_limit, any_scale), ImageDecodeError);
    }
}

// 400 scans must pass and 600 must be refused, so the scan limit lies between the two; the chooser
// returning 1 shows that a different preview scale does not get around the check.
TEST(ImageDecoder, ProgressiveScansAreLimited) {
    TempDir dir;
    const std::string ordinary = dir.file("ordinary.jpg");
    const std::string forged = dir.file("forged.jpg");
    write_bytes(ordinary, jpeg_with_many_scans(400));
    write_bytes(forged, jpeg_with_many_scans(600));
    EXPECT_NO_THROW(decode_strict(read_encoded_image(ordinary, edit_decode_limit)));
    EXPECT_NO_THROW(decode_preview_bgr(ordinary, page_decode_limit, any_scale));
    const std::function<void()> entries[] = {
        [&] { decode_strict(read_encoded_image(forged, edit_decode_limit)); },
        [&] { decode_page_bgr(forged, page_decode_limit); },
        [&] { decode_preview_bgr(forged, page_decode_limit, [](ImageSize) { return 1; }); },
    };
    for (const auto& entry : entries) {
        try {
            entry();
            ADD_FAILURE() << "expected a rejection";
        } catch (const ImageDecodeError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("too many scans"));
        }
    }
}

}  // namespace
}  // namespace kartello::core
