// The one orientation rule: pages, edit commands and small copies all see a JPEG as it is shown (its Exif
// Orientation applied), so that a re-cut at a finder's record lands on the card.
#include "core/image_orientation.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "core/reference/cv_files.hpp"
#include <opencv2/imgproc.hpp>

#include "core/get_cards_precise.hpp"
#include "core/image_decoder.hpp"
#include "core/image_edit.hpp"
#include "core/image_file.hpp"
#include "core/page_source.hpp"
#include "core/tests/page_fixtures.hpp"
#include "core/tests/scan_generator.hpp"

namespace kartello::core {
namespace {

using testing::TempDir;

// An APP1 Exif segment whose first directory holds one Orientation entry, in either byte order.
std::vector<std::uint8_t> exif_segment(int orientation, bool big_endian) {
    // Marker FF E1, two length bytes filled in at the end, then the six-byte Exif header; the TIFF
    // data starts at index 10, and offsets inside it, such as the directory offset 8, count from
    // there.
    std::vector<std::uint8_t> segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](unsigned v) {
        if (big_endian) {
            segment.insert(segment.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        } else {
            segment.insert(segment.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        }
    };
    auto u32 = [&](unsigned v) {
        if (big_endian) {
            // Big-endian writes the high half first, so u32(8) gives 00 00 00 08 in MM and 08 00
            // 00 00 in II.
            u16(v >> 16), u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF), u16(v >> 16);
        }
    };
    u16(big_endian ? 0x4D4D : 0x4949);  // "MM" or "II"
    u16(42);
    u32(8);
    u16(2);  // two entries: another tag first, then the orientation
    // An ASCII entry with a four-byte inline value comes first, so the parser must step over whole
    // 12-byte entries to reach the Orientation tag.
    u16(0x010F), u16(2), u32(4), u32(0x41424300);
    // Tag 0x0112, type SHORT, count 1; the value fills the first two bytes of the four-byte value
    // field.
    u16(0x0112), u16(3), u32(1), u16(static_cast<unsigned>(orientation)), u16(0);
    u32(0);
    // The length counts itself but not the marker: 48 bytes in total give 46.
    const std::size_t length = segment.size() - 2;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length);
    return segment;
}

// The JPEG of `image` with the segment placed right after its start marker.
std::vector<std::uint8_t> jpeg_with(const cv::Mat& image, const std::vector<std::uint8_t>& segment) {
    std::vector<std::uint8_t> bytes;
    kartello::cvfiles::imencode(".jpg", image, bytes, {kartello::cvfiles::IMWRITE_JPEG_QUALITY, 95});
    // Placed right after the start-of-image marker, ahead of every segment the encoder wrote.
    bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
    return bytes;
}

std::string write(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

double mean_difference(const cv::Mat& a, const cv::Mat& b) {
    // Mismatched size or type returns 255, so an orientation that swaps width and height fails any
    // threshold; otherwise the mean absolute difference over three channels.
    if (a.size() != b.size() || a.type() != b.type()) return 255;
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3;
}

TEST(ImageOrientation, EveryDecodeShowsTheJpegAsOpenCvAndTheWindowShowIt) {
    // Four differently coloured quarters and an odd size: any wrong turn or mirror changes pixels or size.
    cv::Mat stored(60, 90, CV_8UC3);
    stored(cv::Rect(0, 0, 45, 30)).setTo(cv::Scalar(0, 0, 230));
    stored(cv::Rect(45, 0, 45, 30)).setTo(cv::Scalar(0, 230, 0));
    stored(cv::Rect(0, 30, 45, 30)).setTo(cv::Scalar(230, 0, 0));
    stored(cv::Rect(45, 30, 45, 30)).setTo(cv::Scalar(230, 230, 230));
    // All eight orientations in both byte orders; the four-quarter image makes any wrong turn or
    // mirror visible.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (const bool big_endian : {false, true}) {
            SCOPED_TRACE(std::to_string(orientation) + (big_endian ? " MM" : " II"));
            TempDir dir;
            const auto bytes = jpeg_with(stored, exif_segment(orientation, big_endian));
            const std::string path = write(dir, "p.jpg", bytes);
            EXPECT_EQ(jpeg_orientation(bytes.data(), bytes.size()), orientation);

            const cv::Mat shown =
                kartello::cvfiles::imdecode(bytes, kartello::cvfiles::IMREAD_COLOR);  // applies the tag
            const cv::Mat as_stored = kartello::cvfiles::imdecode(
                bytes, kartello::cvfiles::IMREAD_COLOR | kartello::cvfiles::IMREAD_IGNORE_ORIENTATION);
            // OpenCV's own orientation handling is the reference, and apply_orientation on the
            // unrotated decode must match it exactly.
            ASSERT_EQ(apply_orientation(as_stored, orientation).size(), shown.size());
            EXPECT_EQ(cv::norm(apply_orientation(as_stored, orientation), shown, cv::NORM_INF), 0);

            // read_page must match exactly; the preview and RGBA paths may differ by a mean below
            // 2 levels.
            EXPECT_EQ(cv::norm(read_page(path).bgr, shown, cv::NORM_INF), 0);
            const cv::Mat preview = decode_preview_bgr(path, page_decode_limit, [](ImageSize) { return 8; });
            EXPECT_LT(mean_difference(preview, shown), 2);
            cv::Mat rgba = read_rgba(path, read_image_header(path)), bgr;
            cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
            EXPECT_LT(mean_difference(bgr, shown), 2);
        }
    }
}

TEST(ImageOrientation, MissingOrDamagedExifMeansAsStored) {
    const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    // Truncates to keep bytes and rewrites the length, so the JPEG stays well formed and only the
    // Exif content is short.
    auto cut = [](std::vector<std::uint8_t> s, std::size_t keep) {
        s.resize(keep);
        s[2] = static_cast<std::uint8_t>((keep - 2) >> 8);
        s[3] = static_cast<std::uint8_t>(keep - 2);
        return s;
    };
    std::vector<std::uint8_t> bad_order = exif_segment(6, false);
    // Index 10 is the first byte-order byte, turning "II" into "XI".
    bad_order[10] = 'X';
    std::vector<std::uint8_t> out_of_range = exif_segment(6, false);
    // 10 segment header + 8 TIFF header + 2 count + 12 first entry + 8 tag, type and count = 40,
    // the low byte of the little-endian Orientation value, now 9.
    out_of_range[10 + 8 + 2 + 12 + 8] = 9;
    std::vector<std::uint8_t> far_directory = exif_segment(6, true);
    // Index 14 is the top byte of the big-endian offset, making it 0x7F000008.
    far_directory[10 + 4] = 0x7F;  // the directory offset points far past the segment
    const struct {
        const char* label;
        std::vector<std::uint8_t> segment;
    } cases[] = {
        {"no Exif", {}},
        {"unknown byte order", bad_order},
        {"orientation 9", out_of_range},
        {"directory past the segment", far_directory},
        {"segment cut inside the entry", cut(exif_segment(6, false), 30)},
    };
    // Keeping 30 bytes ends inside the first entry, which spans 20 to 31; each damaged segment,
    // like no segment, must give orientation 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto bytes = jpeg_with(image, c.segment);
        EXPECT_EQ(jpeg_orientation(bytes.data(), bytes.size()), 1);
    }
    const std::uint8_t not_jpeg[] = {0x89, 'P', 'N', 'G'};
    EXPECT_EQ(jpeg_orientation(not_jpeg, sizeof not_jpeg), 1);
}

TEST(ImageOrientation, ARecutAtTheFindersRecordLandsOnTheCardOfARotatedPage) {
    testing::ScanPage p;
    p.dpi = 150;
    p.width = 1275;
    p.height = 1650;
    p.lid = {40, 40, 40};
    p.seed = 3;
    testing::ScanCard card;
    // 60 mm and 70 mm at 150 dpi, about 354 and 413 pixels.
    card.centre = cv::Point2d(60, 70) * (150 / 25.4);
    card.face = testing::CardFace::FullArt;
    p.cards = {card};
    const cv::Mat upright = testing::render_scan(p);
    // Stored turned a quarter to the left; Orientation 6 turns it back.
    cv::Mat stored;
    cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    TempDir dir;
    const std::string path = write(dir, "page.jpg", jpeg_with(stored, exif_segment(6, false)));

    std::ostringstream log;
    const auto records = get_cards_precise(path, 0, 20, "c", dir.path().string(), log);
    ASSERT_EQ(records.size(), 1u) << log.str();
    const CropData& r = records[0];
    // The record's left and top plus 50 give page coordinates of the card as shown; centre and
    // size must be within 2 pixels of the card drawn on the upright page.
    const cv::Rect on_page(r.left + 50, r.top + 50, r.width, r.height);
    const cv::Size expected = testing::card_size(150);
    EXPECT_NEAR(on_page.x + on_page.width / 2.0, card.centre.x, 2);
    EXPECT_NEAR(on_page.y + on_page.height / 2.0, card.centre.y, 2);
    EXPECT_NEAR(on_page.width, expected.width, 2);
    EXPECT_NEAR(on_page.height, expected.height, 2);

    // The crop editor sends the record's rectangle back; the cut is the card as shown, not the stored page's
    // pixels at those positions.
    const std::string recut = dir.file("recut.png");
    // crop_image gets the same rectangle; matching upright(on_page) shows it cut the oriented
    // page, and the finder's c0.jpg in the same directory must agree within JPEG loss.
    crop_image(path, recut, static_cast<std::uint32_t>(on_page.x), static_cast<std::uint32_t>(on_page.y),
               static_cast<std::uint32_t>(on_page.width), static_cast<std::uint32_t>(on_page.height), 0, log);
    const cv::Mat cut = kartello::cvfiles::imread(recut, kartello::cvfiles::IMREAD_COLOR);
    EXPECT_LT(mean_difference(cut, upright(on_page)), 6);
    const cv::Mat finder_cut = kartello::cvfiles::imread(dir.file("c0.jpg"), kartello::cvfiles::IMREAD_COLOR);
    EXPECT_LT(mean_difference(cut, finder_cut), 8);
}

}  // namespace
}  // namespace kartello::core
