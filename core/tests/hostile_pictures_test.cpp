// Pictures whose decoding costs far more than their size, and pages whose data ends early: each is refused with
// its reason or decoded within its limit, and no card is ever cut from what a decoder filled in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/detection_region.hpp"
#include "core/get_cards.hpp"
#include "core/get_cards_precise.hpp"
#include "core/image_decoder.hpp"
#include "core/reference/cv_files.hpp"
#include "core/reference/hostile_files.hpp"
#include "page_fixtures.hpp"

namespace kartello::core {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

std::string write_file(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

struct CostCase {
    const char* name;
    std::function<std::vector<std::uint8_t>()> make;
    DecodeLimit limit;
    const char* refusal;  // nullptr: decodes within the limit
};

// What a picture costs is more than its pixels: a progressive file's coefficients, the scans that each visit
// every block. The limits here are small so that the files stay small; the product's are the same rules.
TEST(HostilePictures, RefusedOrDecodedWithinTheirRealCost) {
    TempDir dir;
    const DecodeLimit small{64ull << 20, 3, 32ull << 20};
    const CostCase cases[] = {
        // 1700 x 2200 CMYK: 11 MB of BGR, but 30 MB of coefficients while progressive.
        {"cmyk-progressive.jpg", [] { return hostile::cmyk_jpeg(1700, 2200, true); }, small, "progressive"},
        {"cmyk-baseline.jpg", [] { return hostile::cmyk_jpeg(1700, 2200, false); }, small, nullptr},
        // 8192 x 4096 grey: each repeated scan visits half a million blocks.
        {"many-scans.jpg", [] { return hostile::many_scans_jpeg(8192, 4096, 495); }, page_decode_limit,
         "too many scans"},
        {"few-scans.jpg", [] { return hostile::many_scans_jpeg(8192, 4096, 60); }, page_decode_limit, nullptr},
        // 16-bit samples are read a row at a time and handed out as 8 bits: 12 MB of BGR, not a 24 MB strip
        // and a 12 MB picture beside it.
        {"16-bit.tif", [] { return hostile::tiff_16bit(2000, 2000); }, DecodeLimit{64ull << 20, 3, 13ull << 20},
         nullptr},
        {"16-bit-over.tif", [] { return hostile::tiff_16bit(2000, 2000); }, DecodeLimit{64ull << 20, 3, 11ull << 20},
         "more than the decoding limit"},
    };
    for (const CostCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(dir, c.name, c.make());
        const std::function<cv::Mat()> entries[] = {
            [&] { return decode_page_bgr(path, c.limit).bgr; },
            [&] { return decode_strict(read_encoded_image(path, c.limit)); },
            [&] { return decode_preview_bgr(path, c.limit, [](ImageSize) { return 8; }); },
        };
        for (const auto& entry : entries) {
            if (!c.refusal) {
                const cv::Mat decoded = entry();
                EXPECT_FALSE(decoded.empty());
                EXPECT_EQ(decoded.depth(), CV_8U);
                continue;
            }
            try {
                entry();
                ADD_FAILURE() << "expected a refusal";
            } catch (const ImageDecodeError& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.refusal));
                EXPECT_THAT(e.what(), HasSubstr(c.name));
            }
        }
    }
}

TEST(HostilePictures, SixteenBitSamplesAreScaledNotCut) {
    TempDir dir;
    const std::string path = write_file(dir, "16.tif", hostile::tiff_16bit(300, 200));
    const cv::Mat page = decode_page_bgr(path, page_decode_limit).bgr;
    ASSERT_EQ(page.type(), CV_8UC3);
    // Red is x * 13 of 65535, green y * 7, blue 60000: scaled to 8 bits with rounding.
    const cv::Vec3b pixel = page.at<cv::Vec3b>(150, 250);
    EXPECT_EQ(pixel[2], (250 * 13 * 255 + 32767) / 65535);
    EXPECT_EQ(pixel[1], (150 * 7 * 255 + 32767) / 65535);
    EXPECT_EQ(pixel[0], (60000 * 255 + 32767) / 65535);
}

enum class Kept { TopRows, BottomRows };

struct DamageCase {
    const char* name;
    std::function<std::vector<std::uint8_t>(const cv::Mat&)> make;
    Kept kept;
};

// A page whose data ends early, in every format: the page says it is damaged, the part decoded from intact data
// is named, and both finders cut cards only from that part.
TEST(HostilePictures, PagesCutShortAreDamagedAndCutOnlyFromIntactData) {
    TempDir dir;
    const cv::Mat page = testing::render_page(testing::four_cards(255));
    const auto cut = [](const std::string& ext, double kept) {
        return [ext, kept](const cv::Mat& p) {
            std::vector<std::uint8_t> bytes;
            cvfiles::imencode(ext, p, bytes);
            bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * kept));
            return bytes;
        };
    };
    const DamageCase cases[] = {
        {"short-strips.tif", [](const cv::Mat& p) { return hostile::tiff_short_strips(p, 64, p.rows / 64 / 2); },
         Kept::TopRows},
        {"rle-cut.bmp", [](const cv::Mat& p) { return hostile::bmp_rle_cut(p, 0.55); }, Kept::BottomRows},
        {"cut.png", cut(".png", 0.6), Kept::TopRows},
        {"cut.webp", cut(".webp", 0.6), Kept::TopRows},
        {"cut.jpg", cut(".jpg", 0.6), Kept::TopRows},
        {"cut.ppm", cut(".ppm", 0.6), Kept::TopRows},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(dir, c.name, c.make(page));
        const DecodedPage decoded = decode_page_bgr(path, page_decode_limit);
        ASSERT_TRUE(decoded.damaged);
        EXPECT_FALSE(decoded.damage.empty());
        ASSERT_EQ(decoded.bgr.size(), page.size());
        const cv::Rect intact = decoded.intact;
        EXPECT_EQ(intact.width, page.cols);
        EXPECT_GT(intact.height, page.rows / 4);
        EXPECT_LT(intact.height, page.rows * 3 / 4);
        EXPECT_EQ(intact.y, c.kept == Kept::TopRows ? 0 : page.rows - intact.height);
        // The intact part is the page's own pixels (lossy formats: near them).
        const double tolerance =
            std::string(c.name).ends_with(".jpg") || std::string(c.name).ends_with(".bmp") ? 40 : 0;
        cv::Mat expected = page(intact);
        if (std::string(c.name).ends_with(".bmp")) {
            cv::Mat grey;
            cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
            cv::cvtColor(grey, expected, cv::COLOR_GRAY2BGR);
            expected = expected(intact);
        }
        EXPECT_LE(cv::norm(decoded.bgr(intact), expected, cv::NORM_INF), tolerance);

        for (const auto finder : {get_cards_2, get_cards_precise}) {
            TempDir out;
            std::ostringstream log;
            const std::vector<CropData> cards = finder(path, 0, 0, "c", out.path().string(), log);
            EXPECT_THAT(log.str(), HasSubstr("damaged"));
            EXPECT_LE(cards.size(), 4u);
            // A card cut by the damage may be outlined to its full size, but it must lie on the intact part:
            // none comes from the fill alone.
            for (const CropData& card : cards) {
                const int top = card.top + kDetectionOriginPx, bottom = top + card.height;
                EXPECT_LT(top, intact.y + intact.height) << card.name;
                EXPECT_GT(bottom, intact.y) << card.name;
            }
        }
    }
}

}  // namespace
}  // namespace kartello::core
