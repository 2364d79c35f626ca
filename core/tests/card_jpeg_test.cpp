// The cards' JPEG encoding, their resolution, and turns that keep them as cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "core/card_jpeg.hpp"
#include "core/dispatcher.hpp"
#include "core/jpeg_density.hpp"
#include "core/jpeg_turn.hpp"
#include "core/reference/cv_files.hpp"
#include "page_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kartello::core;

namespace {

// A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

cv::Mat decode(const std::vector<std::uint8_t>& jpeg) { return kartello::cvfiles::imdecode(jpeg); }

// Something like a scanned card: a printed frame, soft gradients, fine lines and text, softened by the optics,
// with a little sensor noise.
cv::Mat card_picture(int width, int height, double softness = 1.2) {
    // Each channel is an integer ramp: at width 96, x = 48 gives 60 + 120 x 48 / 96 = 120 in the
    // first channel; the third is a flat 140.
    cv::Mat card(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            card.at<cv::Vec3b>(y, x) = {uchar(60 + 120 * x / width), uchar(200 - 100 * y / height), uchar(140)};
    cv::rectangle(card, {12, 12, width - 24, height - 24}, {20, 30, 200}, 6);
    for (int i = 0; i < 12; ++i)
        cv::line(card, {20, 60 + 9 * i}, {width - 20, 70 + 9 * i}, {20.0 * i, 40, 90}, 1, cv::LINE_AA);
    cv::putText(card, "Kartello 123", {30, height / 2}, cv::FONT_HERSHEY_SIMPLEX, 1.2, {250, 250, 250}, 2, cv::LINE_AA);
    cv::circle(card, {width / 2, height * 3 / 4}, width / 6, {0, 200, 255}, cv::FILLED, cv::LINE_AA);
    cv::GaussianBlur(card, card, {0, 0}, softness);
    // Noise is added in signed 16 bits so it may pass 0 or 255; converting back to 8 bits
    // saturates those values. The fixed seed makes every run draw the same picture.
    cv::Mat noise(card.size(), CV_16SC3);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::NORMAL, 0, 1.5);
    cv::Mat noisy;
    card.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(card, CV_8UC3);
    return card;
}

// Reference turn: 90 and 180 as named, any other angle counter-clockwise, as 270 is.
cv::Mat turned(const cv::Mat& image, int degrees) {
    cv::Mat out;
    cv::rotate(image, out,
               degrees == 90    ? cv::ROTATE_90_CLOCKWISE
               : degrees == 180 ? cv::ROTATE_180
                                : cv::ROTATE_90_COUNTERCLOCKWISE);
    return out;
}

class CardJpegTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own directory named by process id and test name, emptied before and
        // removed after, so tests and parallel runs never share files.
        dir_ = fs::temp_directory_path() / ("kartello_card_jpeg_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Expects the command to write nothing to the stream and returns "" on success, else the
    // rejection text, so callers compare with "".
    std::string run(const std::string& name, const nlohmann::json& args) {
        std::ostringstream out;
        const auto result = dispatch(name, args, out);
        EXPECT_EQ(out.str(), "") << name;
        return result.ok ? "" : result.rejection;
    }

    void turn(const std::string& file, int degrees) {
        // A failed ASSERT here only returns from this helper; the test itself goes on.
        ASSERT_EQ(run("rotate_image", {{"path", file}, {"rotate", degrees}}), "") << degrees;
    }

    fs::path dir_;
};

}  // namespace

TEST(CardJpegEncoder, EncodesTheAskedSamplingAndFlattensAlphaOntoBlack) {
    const cv::Mat card = card_picture(96, 64);
    for (const auto sampling : {ChromaSampling::S444, ChromaSampling::S422, ChromaSampling::S420, ChromaSampling::S440,
                                ChromaSampling::Gray}) {
        const auto jpeg = encode_card_jpeg(card, {}, sampling);
        EXPECT_EQ(jpeg_sampling(jpeg), sampling);
    }
    // The left 8 columns are fully transparent, the right 8 opaque. The checks stay 4 columns
    // clear of the step at column 8 and allow an error under 4: transparent pixels must come out
    // black, opaque ones as the same colour read in BGR order.
    cv::Mat rgba(8, 16, CV_8UC4, cv::Scalar(200, 100, 50, 0));  // red 200 .. fully transparent
    rgba.colRange(8, 16).setTo(cv::Scalar(200, 100, 50, 255));
    const cv::Mat bgr = decode(encode_card_jpeg(rgba, {}, ChromaSampling::S444));
    EXPECT_LT(cv::norm(bgr.colRange(0, 4), cv::Mat(8, 4, CV_8UC3, cv::Scalar::all(0)), cv::NORM_INF), 4);
    EXPECT_LT(cv::norm(bgr.colRange(12, 16), cv::Mat(8, 4, CV_8UC3, cv::Scalar(50, 100, 200)), cv::NORM_INF), 4);
}

TEST(JpegDensity, ReadAndWrittenInTheJfifHeader) {
    std::vector<std::uint8_t> jfif;  // OpenCV writes a JFIF header stating only an aspect ratio
    ASSERT_TRUE(kartello::cvfiles::imencode(".jpg", card_picture(40, 30), jfif));
    std::vector<std::uint8_t> bare;  // a start marker and straight to the tables
    bare.insert(bare.end(), {0xFF, 0xD8});
    // Skips the start marker, the APP0 marker and its 16-byte segment, leaving data with no JFIF
    // header.
    bare.insert(bare.end(), jfif.begin() + 2 + 2 + 16, jfif.end());

    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        PixelDensity before;
        PixelDensity set;
        PixelDensity after;
    };
    // 70000 does not fit the 16-bit density field and is held at 65535; setting an unknown density
    // leaves it unknown.
    const std::vector<Case> cases = {
        {"aspect ratio only", jfif, {}, {600, 600}, {600, 600}},
        {"no JFIF header", bare, {}, {300, 300}, {300, 300}},
        {"unequal", jfif, {}, {300, 600}, {300, 600}},
        {"unknown leaves it", jfif, {}, {}, {}},
        {"past the field", jfif, {}, {70000, 300}, {65535, 300}},
    };
    for (const auto& c : cases) {
        auto data = c.data;
        EXPECT_EQ(jpeg_density(data), c.before) << c.what;
        set_jpeg_density(data, c.set);
        EXPECT_EQ(jpeg_density(data), c.after) << c.what;
        const cv::Mat pixels = decode(data);
        ASSERT_FALSE(pixels.empty()) << c.what;
        // Setting the density changes only the header: decoded pixels must equal those of the
        // unchanged data exactly.
        EXPECT_EQ(cv::norm(pixels, decode(c.data), cv::NORM_INF), 0) << c.what;
    }

    // Dots per centimetre are told in dots per inch; what is not JPEG has none and is left alone.
    auto metric = jfif;
    set_jpeg_density(metric, {600, 600});
    // In the JFIF header byte 13 is the unit, 14-15 the horizontal and 16-17 the vertical density,
    // big-endian. 118 per cm x 2.54 = 299.72 reads as 300 and 236 x 2.54 = 599.44 as 599, rounded
    // to the nearest.
    metric[13] = 2;  // units: dots per cm
    metric[14] = 0, metric[15] = 118;
    metric[16] = 0, metric[17] = 236;
    EXPECT_EQ(jpeg_density(metric), (PixelDensity{300, 599}));
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(kartello::cvfiles::imencode(".png", card_picture(4, 4), png));
    const auto before = png;
    // Bytes that are not JPEG stay as they were and give no density.
    set_jpeg_density(png, {300, 300});
    EXPECT_EQ(png, before);
    EXPECT_EQ(jpeg_density(png), PixelDensity{});
    EXPECT_EQ(jpeg_density(jfif.data(), 20), PixelDensity{});  // cut inside the header
}

TEST_F(CardJpegTest, FourQuarterTurnsGiveTheCardBackExactlyWhereTheBlocksAllowIt) {
    // Sizes in whole MCUs for each sampling: the turn moves blocks, the pixels never pass through a decoder.
    struct Case {
        ChromaSampling sampling;
        cv::Size size;
    };
    // Whole MCUs: 4:2:0 uses 16x16 (480 = 30 x 16, 672 = 42 x 16), 4:2:2 16x8 (320 = 20 x 16, 448
    // = 56 x 8), 4:4:4 and grey 8x8 (296 = 37 x 8, 408 = 51 x 8).
    const std::vector<Case> cases = {{ChromaSampling::S420, {480, 672}},
                                     {ChromaSampling::S422, {320, 448}},
                                     {ChromaSampling::S444, {296, 408}},
                                     {ChromaSampling::Gray, {296, 408}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.width);
        const auto original = encode_card_jpeg(card_picture(c.size.width, c.size.height), {600, 600}, c.sampling);
        const auto file = path("card.jpg");
        write_file(file, original);
        for (const int degrees : {90, 180, 270}) {
            // Each angle starts from the untouched file, so a single turn of each is compared with
            // OpenCV's turn of the decoded original.
            write_file(file, original);
            turn(file, degrees);
            const auto once = read_file(file);
            EXPECT_GE(cv::PSNR(decode(once), turned(decode(original), degrees)), 48.0) << degrees;
            EXPECT_EQ(jpeg_density(once), (PixelDensity{600, 600})) << degrees;
            // The chroma detail turns with the picture: 4:2:2's wide chroma blocks stand tall as 4:4:0.
            const bool quarter = degrees != 180;
            EXPECT_EQ(jpeg_sampling(once),
                      quarter && c.sampling == ChromaSampling::S422 ? ChromaSampling::S440 : c.sampling)
                << degrees;
        }
        write_file(file, original);
        // Four quarter turns, and a half turn plus two quarter turns, must give back the decoded
        // pixels with no difference at all.
        for (int i = 0; i < 4; ++i) turn(file, 90);
        EXPECT_EQ(cv::norm(decode(read_file(file)), decode(original), cv::NORM_INF), 0);
        write_file(file, original);
        turn(file, 180);
        turn(file, 90);
        turn(file, 90);
        EXPECT_EQ(cv::norm(decode(read_file(file)), decode(original), cv::NORM_INF), 0);
    }
}

TEST_F(CardJpegTest, TurnsThatMustReEncodeKeepTheQualitySamplingAndResolution) {
    // A cut card rarely has whole MCUs on both sides: those turns encode again at the cards' quality.
    struct Case {
        ChromaSampling sampling;
        cv::Size size;
        double one_turn_db, four_turns_db;  // a drawn card's sharp print loses more than a scan's
    };
    // None of these is whole MCUs both ways: 481x673 on neither side, 480x673 only across (480 =
    // 30 x 16), and 299x411 is no multiple of 8 for 4:4:4.
    const std::vector<Case> cases = {{ChromaSampling::S420, {481, 673}, 42, 36},
                                     {ChromaSampling::S420, {480, 673}, 42, 38},
                                     {ChromaSampling::S444, {299, 411}, 44, 42}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        const auto original = encode_card_jpeg(card_picture(c.size.width, c.size.height), {300, 300}, c.sampling);
        const auto file = path("card.jpg");
        write_file(file, original);
        turn(file, 90);
        const auto once = read_file(file);
        EXPECT_GE(cv::PSNR(decode(once), turned(decode(original), 90)), c.one_turn_db);
        for (int i = 0; i < 3; ++i) turn(file, 90);
        const auto back = read_file(file);
        EXPECT_GE(cv::PSNR(decode(back), decode(original)), c.four_turns_db);
        // In integer arithmetic the file must keep at least 90% of its size; an encoding at lower
        // quality would shrink it.
        EXPECT_GE(back.size(), original.size() * 9 / 10);
        EXPECT_EQ(jpeg_density(back), (PixelDensity{300, 300}));
        EXPECT_EQ(jpeg_sampling(back), c.sampling);
    }
}

TEST_F(CardJpegTest, ScannedCardsTurnedFourTimesStayCloseToTheCut) {
    // Cards cut from a real 600 dpi scan: none has whole MCUs on both sides.
    const fs::path page = fs::path(KARTELLO_SAMPLES_DIR) / "flatbed-dark-4cards-600dpi.jpg";
    if (!fs::exists(page)) GTEST_SKIP() << "no sample pages";
    // With no border or margin; the loop below opens card0.jpg to card3.jpg from the test
    // directory.
    ASSERT_EQ(run("get_cards_2", {{"path", page.string()},
                                  {"border", 0},
                                  {"margin", 0},
                                  {"filePrefix", "card"},
                                  {"outPath", dir_.string()}}),
              "");
    for (int n = 0; n < 4; ++n) {
        const auto file = path("card" + std::to_string(n) + ".jpg");
        SCOPED_TRACE(file);
        const auto original = read_file(file);
        turn(file, 90);
        EXPECT_GE(cv::PSNR(decode(read_file(file)), turned(decode(original), 90)), 48.0);
        for (int i = 0; i < 3; ++i) turn(file, 90);
        const auto back = read_file(file);
        EXPECT_GE(cv::PSNR(decode(back), decode(original)), 46.0);
        EXPECT_GE(back.size(), original.size() * 9 / 10);
    }
}

TEST_F(CardJpegTest, APictureTurnedByItsExifTagIsTurnedAsShown) {
    // Orientation 6 shows the stored picture turned clockwise; a turn of the blocks would keep the tag and so
    // turn the picture shown twice over. The turn is made on the picture as shown, which is then stored upright.
    const cv::Mat stored = card_picture(160, 96);
    auto jpeg = encode_card_jpeg(stored, {}, ChromaSampling::S444);
    const std::vector<std::uint8_t> exif = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0,    0,    'M', 'M',
                                            0,    42,   0,    0,    0,   8,   0,   1,   0x01, 0x12, 0,   3,
                                            0,    0,    0,    1,    0,   6,   0,   0,   0,    0,    0,   0};
    // The Exif segment goes right after the start marker and the JFIF APP0 segment (2 + 2 + 16
    // bytes).
    jpeg.insert(jpeg.begin() + 2 + 2 + 16, exif.begin(), exif.end());
    const auto file = path("card.jpg");
    write_file(file, jpeg);
    turn(file, 90);
    const cv::Mat shown_after = decode(read_file(file));  // no tag left: stored as shown
    ASSERT_EQ(shown_after.size(), stored.size());         // shown 96x160, turned once more: 160x96
    // Shown is stored turned clockwise, and one quarter turn more gives stored turned 180; the
    // reference passes stored through the same 4:4:4 encoding, so mostly the turn's own loss
    // counts against the 40 dB.
    EXPECT_GE(cv::PSNR(shown_after, turned(decode(encode_card_jpeg(stored, {}, ChromaSampling::S444)), 180)), 40.0);
}

TEST_F(CardJpegTest, ExactTurnsRefuseDamagedDataAndOtherAngles) {
    const auto original = encode_card_jpeg(card_picture(64, 48), {});
    // 64x48 splits into whole 16x16 MCUs, so the exact turn succeeds; 45 degrees, a file cut in
    // half, and a width of 65, no multiple of 8, each give no value.
    EXPECT_TRUE(turn_jpeg_exactly(original, 90).has_value());
    EXPECT_FALSE(turn_jpeg_exactly(original, 45).has_value());
    const std::vector<std::uint8_t> cut(original.begin(), original.begin() + original.size() / 2);
    EXPECT_FALSE(turn_jpeg_exactly(cut, 90).has_value());
    EXPECT_FALSE(turn_jpeg_exactly(encode_card_jpeg(card_picture(65, 48), {}), 180).has_value());
}

TEST_F(CardJpegTest, ReCutsAreWrittenAtTheCardsQualityWithThePagesResolution) {
    const cv::Mat page = card_picture(600, 400);
    write_file(path("page.jpg"), encode_card_jpeg(page, {600, 600}));
    ASSERT_EQ(run("crop_image", {{"inputPath", path("page.jpg")},
                                 {"outputPath", path("card.jpg")},
                                 {"x", 100},
                                 {"y", 50},
                                 {"width", 300},
                                 {"height", 200},
                                 {"borderSize", 0}}),
              "");
    const auto card = read_file(path("card.jpg"));
    EXPECT_EQ(jpeg_density(card), (PixelDensity{600, 600}));
    EXPECT_EQ(jpeg_sampling(card), card_jpeg_sampling);
    // The expected card is the decoded page cut at the same rectangle and encoded at the cards'
    // settings; matching it byte for byte means the card is the page's decoded pixels encoded once
    // more.
    const cv::Mat expected = decode(encode_card_jpeg(page, {}))(cv::Rect(100, 50, 300, 200));
    EXPECT_EQ(card, encode_card_jpeg(expected, {600, 600}));
}

TEST_F(CardJpegTest, BothFindersGiveTheirCardsThePagesResolution) {
    // A page that states its resolution gives cards that state it; one that states none gives cards as before.
    const cv::Mat page = kartello::core::testing::render_page(kartello::core::testing::four_cards(10));
    for (const std::string finder : {"get_cards_2", "get_cards_precise"}) {
        for (const PixelDensity density : {PixelDensity{600, 600}, PixelDensity{}}) {
            SCOPED_TRACE(finder + " " + std::to_string(density.x));
            // A fresh directory for each run, so the files counted are only those this finder
            // wrote.
            fs::remove_all(dir_ / "cards");
            fs::create_directories(dir_ / "cards");
            write_file(path("page.jpg"), encode_card_jpeg(page, density));
            ASSERT_EQ(run(finder, {{"path", path("page.jpg")},
                                   {"border", 0},
                                   {"margin", 0},
                                   {"filePrefix", "card"},
                                   {"outPath", path("cards")}}),
                      "");
            int cards = 0;
            for (const auto& entry : fs::directory_iterator(dir_ / "cards")) {
                const auto card = read_file(entry.path());
                EXPECT_EQ(jpeg_density(card), density) << entry.path();
                EXPECT_EQ(jpeg_sampling(card), card_jpeg_sampling);
                ++cards;
            }
            EXPECT_EQ(cards, 4);
        }
    }
}
