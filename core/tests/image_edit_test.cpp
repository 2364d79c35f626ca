/*
 * Tests the image edit commands (rotate_image, crop_image, add_border_image) by calling dispatch
 * with a command name and JSON arguments, as a client would, and checks the written pictures pixel
 * by pixel against OpenCV's own rotation or a cut-out built by hand. Each fixture test gets its
 * own scratch folder, and run() keeps what the command printed, so every test can tell three
 * outcomes apart: success, a rejection, or an answer of null with a printed "error : " line.
 * Failing inputs must leave each file and the folder listing as they were. to_rgba and
 * composite_over are tested directly, and on POSIX so are permission bits and symbolic links.
 */
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include "core/reference/cv_files.hpp"
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "core/dispatcher.hpp"
#include "core/image_edit.hpp"
#include "core/image_file.hpp"
#ifndef _WIN32
#include "platform/tests/support/unprivileged.hpp"
#endif

namespace fs = std::filesystem;
using kartello::core::dispatch;
using nlohmann::json;

namespace {

// Reads the whole file into a string; a file that cannot be opened reads as an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates and rewrites the file; used to plant exact bytes, including bytes that are not a valid
// picture.
void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A BGR test image whose every pixel is distinct enough to follow: colour encodes the position.
cv::Mat position_image(int width, int height) {
    // Channel 0 is x % 251, channel 1 is y % 241, channel 2 is ((x + y) % 7) * 30, so a moved or
    // mirrored pixel shows up: at x 300, y 10 the pixel is {49, 10, 60}.
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) = {uchar(x % 251), uchar(y % 241), uchar((x + y) % 7 * 30)};
    return image;
}

class ImageEditTest : public ::testing::Test {
protected:
    // The folder name carries the process id and the test name, so parallel test processes and
    // separate tests never share files; remove_all first clears anything a crashed earlier run
    // left behind.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kartello_edit_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs a command through the dispatcher; returns the rejection text or "" and collects what it printed.
    std::string run(const std::string& name, const json& args) {
        std::ostringstream out;
        // A successful command must answer null. run returns "" both for a real success and for an
        // answer of null with a printed error line, so callers check printed_ to tell the two
        // apart.
        const auto result = dispatch(name, args, out);
        printed_ = out.str();
        if (result.ok) {
            EXPECT_TRUE(result.value.is_null());
        }
        return result.ok ? "" : result.rejection;
    }

    // Sorted, so comparing listings does not depend on the order the directory is read in.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    std::string printed_;
};

// borderSize is 64-bit so tests can pass sizes that overflow the frame arithmetic.
json crop_args(const std::string& in, const std::string& out, unsigned x, unsigned y, unsigned w, unsigned h,
               std::uint64_t border) {
    return {{"inputPath", in}, {"outputPath", out},   {"x", x}, {"y", y}, {"width", w},
            {"height", h},     {"borderSize", border}};
}

}  // namespace

// The top-left pixel must land top-right for 90 (column 199 of the 200-wide result), bottom-right
// for 180 and bottom-left for 270, so 90 turns clockwise; undoing each turn with the opposite
// OpenCV rotation must give back the source exactly.
TEST_F(ImageEditTest, RotationMovesTheTopLeftPixelAsDocumented) {
    const cv::Mat source = position_image(300, 200);
    struct Case {
        std::uint64_t degrees;
        int width, height;
        cv::Point top_left_lands_at;
    };
    const std::vector<Case> cases = {{90, 200, 300, {199, 0}}, {180, 300, 200, {299, 199}}, {270, 200, 300, {0, 299}}};
    for (const auto& c : cases) {
        const auto file = path("card" + std::to_string(c.degrees) + ".png");
        kartello::cvfiles::imwrite(file, source);
        ASSERT_EQ(run("rotate_image", {{"path", file}, {"rotate", c.degrees}}), "");
        EXPECT_EQ(printed_, "");
        const cv::Mat result = kartello::cvfiles::imread(file, kartello::cvfiles::IMREAD_UNCHANGED);
        ASSERT_EQ(result.cols, c.width) << c.degrees;
        ASSERT_EQ(result.rows, c.height) << c.degrees;
        // at() with a cv::Point takes x as the column and y as the row.
        EXPECT_EQ(result.channels(), 4);  // PNG keeps the alpha channel of the RGBA buffer
        const auto moved = result.at<cv::Vec4b>(c.top_left_lands_at);
        const auto original = source.at<cv::Vec3b>(0, 0);
        EXPECT_EQ(cv::Vec3b(moved[0], moved[1], moved[2]), original) << c.degrees;
        // Every pixel follows the documented mapping, not only the corner.
        cv::Mat back;
        cv::rotate(result, back,
                   c.degrees == 90    ? cv::ROTATE_90_COUNTERCLOCKWISE
                   : c.degrees == 180 ? cv::ROTATE_180
                                      : cv::ROTATE_90_CLOCKWISE);
        cv::cvtColor(back, back, cv::COLOR_BGRA2BGR);
        EXPECT_EQ(cv::norm(back, source, cv::NORM_INF), 0.0) << c.degrees;
    }
}

TEST_F(ImageEditTest, FourQuarterTurnsOfAJpegGiveTheStartingImageBack) {
    // Four quarter turns re-encode the JPEG four times, so the mean absolute difference per
    // channel may stay under 3 instead of being zero; the listing must then hold only the edited
    // file, with no temporary file beside it.
    const auto file = path("card.JPG");
    cv::Mat source(200, 300, CV_8UC3, cv::Scalar(40, 40, 40));
    cv::rectangle(source, {0, 0, 80, 50}, {250, 250, 250}, cv::FILLED);  // a marker in the top-left corner
    kartello::cvfiles::imwrite(file, source);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(run("rotate_image", {{"path", file}, {"rotate", 90}}), "");
    const cv::Mat result = kartello::cvfiles::imread(file);
    ASSERT_EQ(result.size(), source.size());
    EXPECT_LT(cv::norm(result, source, cv::NORM_L1) / double(source.total() * 3), 3.0);
    EXPECT_EQ(files(), std::vector<std::string>{"card.JPG"});  // no temporary file left behind
}

// Angles other than 90, 180 and 270 are answered with success but leave the bytes unchanged; the
// largest 64-bit value checks that the angle is not wrapped into a valid one.
TEST_F(ImageEditTest, UnsupportedAngleLeavesTheFileAlone) {
    const auto file = path("card.jpg");
    kartello::cvfiles::imwrite(file, position_image(30, 20));
    const auto before = read_bytes(file);
    for (std::uint64_t degrees : {0ull, 45ull, 360ull, 18446744073709551615ull}) {
        EXPECT_EQ(run("rotate_image", {{"path", file}, {"rotate", degrees}}), "");
        EXPECT_EQ(read_bytes(file), before);
    }
}

// On the 1000 by 800 source, x 900 with width 300 keeps only 100 columns, yet with border 20 the
// output is 300 + 40 = 340 wide: the frame follows the requested size, and the source pixels sit
// at (20, 20). x 1000 keeps no pixels and gives a 90 by 100 picture that is all frame. A width of
// 4294967295 with border 1 needs a frame 2^32 + 1 wide and must be refused with no file written.
TEST_F(ImageEditTest, CropClampsToTheImageAndFramesFromTheRequestedSize) {
    const auto input = path("page.png");
    const cv::Mat source = position_image(1000, 800);
    kartello::cvfiles::imwrite(input, source);
    struct Case {
        unsigned x, y, w, h;
        std::uint64_t border;
        int out_w, out_h;
        cv::Rect cut;  // where the source pixels must appear in the output (source rect at the same size)
    };
    const std::vector<Case> cases = {
        {900, 700, 300, 300, 0, 100, 100, {0, 0, 100, 100}},
        {900, 700, 300, 300, 20, 340, 340, {20, 20, 100, 100}},
        {10, 20, 30, 40, 0, 30, 40, {0, 0, 30, 40}},
        {1000, 5, 50, 60, 20, 90, 100, {20, 20, 0, 0}},
        {4000000000u, 4000000000u, 4294967295u, 10, 1, 0, 0, {}},  // frame of 2^32 + 1 pixels: refused
    };
    for (const auto& c : cases) {
        const auto output = path("cut.png");
        // Removed before each case, so the existence check below sees only what this case wrote.
        fs::remove(output);
        const auto rejection = run("crop_image", crop_args(input, output, c.x, c.y, c.w, c.h, c.border));
        if (c.out_w == 0) {
            EXPECT_NE(rejection, "");
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        ASSERT_EQ(rejection, "") << c.x;
        const cv::Mat result = kartello::cvfiles::imread(output, kartello::cvfiles::IMREAD_UNCHANGED);
        ASSERT_EQ(result.cols, c.out_w) << c.x;
        ASSERT_EQ(result.rows, c.out_h) << c.x;
        // Starts from all-zero BGRA, the transparent frame, and pastes the clamped source
        // rectangle at cut.
        cv::Mat expected(result.size(), CV_8UC4, cv::Scalar::all(0));  // transparent frame in a PNG
        if (!c.cut.empty()) {
            cv::Mat part;
            cv::cvtColor(source(cv::Rect(std::min<int>(c.x, 1000), std::min<int>(c.y, 800), c.cut.width, c.cut.height)),
                         part, cv::COLOR_BGR2BGRA);
            part.copyTo(expected(c.cut));
        }
        EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0.0) << c.x << "," << c.y << " border " << c.border;
    }
    // The input is never touched.
    EXPECT_EQ(cv::norm(kartello::cvfiles::imread(input), source, cv::NORM_INF), 0.0);
}

// A 40 by 50 white card with border 20 becomes 80 by 90; the JPEG frame is only near black (norm
// under 6) and the card only near white because of compression, while the PNG frame is fully
// transparent.
TEST_F(ImageEditTest, FrameIsBlackInJpegAndTransparentInPng) {
    const auto input = path("card.png");
    kartello::cvfiles::imwrite(input, cv::Mat(50, 40, CV_8UC3, cv::Scalar(255, 255, 255)));
    for (const std::string ext : {"jpg", "png"}) {
        const auto output = path("framed." + ext);
        ASSERT_EQ(run("crop_image", crop_args(input, output, 0, 0, 40, 50, 20)), "");
        const cv::Mat result = kartello::cvfiles::imread(output, kartello::cvfiles::IMREAD_UNCHANGED);
        ASSERT_EQ(result.size(), cv::Size(80, 90));
        if (ext == "png") {
            ASSERT_EQ(result.channels(), 4);
            EXPECT_EQ(result.at<cv::Vec4b>(5, 5), cv::Vec4b(0, 0, 0, 0));
            EXPECT_EQ(result.at<cv::Vec4b>(40, 40), cv::Vec4b(255, 255, 255, 255));
        } else {
            ASSERT_EQ(result.channels(), 3);
            EXPECT_LT(cv::norm(result.at<cv::Vec3b>(5, 5)), 6.0);
            EXPECT_GT(result.at<cv::Vec3b>(45, 40)[0], 245);
        }
    }
}

// Border 3 turns 10 by 6 into 16 by 12 with the source at (3, 3); border 0 keeps the size but
// still rewrites the file with four channels, as the BGRA conversion of the inner part shows.
TEST_F(ImageEditTest, AddBorderFramesInPlace) {
    const auto file = path("card.png");
    const cv::Mat source = position_image(10, 6);
    struct Case {
        std::uint64_t border;
        cv::Size size;
    };
    for (const auto& c : std::vector<Case>{{3, {16, 12}}, {0, {10, 6}}}) {
        kartello::cvfiles::imwrite(file, source);
        ASSERT_EQ(run("add_border_image", {{"path", file}, {"borderSize", c.border}}), "");
        const cv::Mat result = kartello::cvfiles::imread(file, kartello::cvfiles::IMREAD_UNCHANGED);
        ASSERT_EQ(result.size(), c.size);
        cv::Mat inner;
        cv::cvtColor(result(cv::Rect(int(c.border), int(c.border), 10, 6)), inner, cv::COLOR_BGRA2BGR);
        EXPECT_EQ(cv::norm(inner, source, cv::NORM_INF), 0.0);
        if (c.border > 0) {
            EXPECT_EQ(result.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
        }
    }
}

// Text, PNG bytes under a .jpg name (here a mismatch between name and content is an error) and a
// missing file: each command answers null, prints exactly one line starting with "error : ", and
// changes no file, including an existing output.
TEST_F(ImageEditTest, HeaderFailuresPrintAnErrorLineAndChangeNothing) {
    const cv::Mat image = position_image(20, 10);
    std::vector<uchar> png;
    kartello::cvfiles::imencode(".png", image, png);
    write_bytes(path("notes.txt"), "just text");
    write_bytes(path("png-data.jpg"), std::string(png.begin(), png.end()));
    write_bytes(path("out.png"), "old output");
    const std::vector<std::pair<std::string, json>> calls = {
        {"rotate_image", {{"path", path("notes.txt")}, {"rotate", 90}}},
        {"rotate_image", {{"path", path("png-data.jpg")}, {"rotate", 90}}},
        {"rotate_image", {{"path", path("missing.jpg")}, {"rotate", 90}}},
        {"add_border_image", {{"path", path("png-data.jpg")}, {"borderSize", 20}}},
        {"crop_image", crop_args(path("png-data.jpg"), path("out.png"), 0, 0, 5, 5, 0)},
    };
    const auto before = files();
    for (const auto& [name, args] : calls) {
        const auto notes = read_bytes(path("notes.txt"));
        const auto jpg = read_bytes(path("png-data.jpg"));
        EXPECT_EQ(run(name, args), "") << args.dump();  // answered null, as for a success
        EXPECT_EQ(printed_.rfind("error : ", 0), 0u) << printed_;
        // Exactly one newline, so the error is a single line.
        EXPECT_EQ(std::count(printed_.begin(), printed_.end(), '\n'), 1) << printed_;
        EXPECT_EQ(read_bytes(path("notes.txt")), notes);
        EXPECT_EQ(read_bytes(path("png-data.jpg")), jpg);
        EXPECT_EQ(read_bytes(path("out.png")), "old output");
    }
    // No file is created either, such as missing.jpg or a temporary file.
    EXPECT_EQ(files(), before);
}

// Failures found before writing must come back as rejections with nothing printed: an output name
// with no image extension, a missing folder, and x 50 on a 20-wide picture with border 0, which
// leaves an empty cut-out. The target keeps its bytes and no stray file appears.
TEST_F(ImageEditTest, WriteFailuresRejectBeforeTouchingTheTarget) {
    const auto input = path("card.png");
    kartello::cvfiles::imwrite(input, position_image(20, 10));
    write_bytes(path("target.txt"), "keep me");
    struct Case {
        std::string output;
        std::string expected_part;
    };
    const std::vector<Case> cases = {
        {path("target.txt"), "names no image format"},
        {path("no-such-folder/out.jpg"), "No such file or directory"},
        {path("empty.jpg"), "empty"},  // borderSize 0 with an empty cut-out
    };
    for (const auto& c : cases) {
        const unsigned x = c.output == path("empty.jpg") ? 50 : 0;
        const auto rejection = run("crop_image", crop_args(input, c.output, x, 0, 5, 5, 0));
        EXPECT_NE(rejection.find(c.expected_part), std::string::npos) << rejection;
        EXPECT_EQ(printed_, "");
    }
    EXPECT_EQ(read_bytes(path("target.txt")), "keep me");
    EXPECT_EQ(files(), (std::vector<std::string>{"card.png", "target.txt"}));
}

TEST_F(ImageEditTest, DecodingLimitIsCheckedFromTheHeader) {
    // A PNG header claiming 20000 x 20000 pixels (1.6 GB as RGBA) followed by nothing decodable.
    const std::string header =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x06\0\0\0", 29) +
        std::string(64, '\0');
    write_bytes(path("huge.png"), header);
    const auto rejection = run("rotate_image", {{"path", path("huge.png")}, {"rotate", 90}});
    // Unlike the header failures above, a size beyond the limit is a rejection, not a printed
    // error line, and the file stays byte for byte as it was.
    EXPECT_NE(rejection.find("decoding limit"), std::string::npos) << rejection;
    EXPECT_EQ(read_bytes(path("huge.png")), header);
}

// Channels come out in RGBA order with the BGR ones reversed, grey is copied to all three colours,
// and 16-bit values are divided by 257: 2570 becomes 10 and 65535 becomes 255; a missing alpha
// becomes 255.
TEST_F(ImageEditTest, RgbaConversionRules) {
    struct Case {
        std::string what;
        cv::Mat decoded;
        cv::Vec4b expected;
    };
    const std::vector<Case> cases = {
        {"grey", cv::Mat(1, 1, CV_8UC1, cv::Scalar(77)), {77, 77, 77, 255}},
        {"bgr", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), {3, 2, 1, 255}},
        {"bgra", cv::Mat(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 4)), {3, 2, 1, 4}},
        {"grey 16-bit", cv::Mat(1, 1, CV_16UC1, cv::Scalar(65535)), {255, 255, 255, 255}},
        {"bgra 16-bit", cv::Mat(1, 1, CV_16UC4, cv::Scalar(257 * 10, 257 * 20, 257 * 30, 257 * 40)), {30, 20, 10, 40}},
    };
    for (const auto& c : cases) {
        const cv::Mat rgba = kartello::core::to_rgba(c.decoded);
        ASSERT_EQ(rgba.type(), CV_8UC4) << c.what;
        EXPECT_EQ(rgba.at<cv::Vec4b>(0, 0), c.expected) << c.what;
    }
}

// Source-over on RGBA: half red (alpha 128) over opaque blue gives red 255 * 128 / 255 = 128, blue
// 255 * 127 / 255 = 127 and alpha 255; a source over fully transparent black comes out as the
// source itself.
TEST(ImageEditPixels, SourceOverCompositing) {
    struct Case {
        cv::Vec4b canvas, source, expected;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, {200, 100, 50, 255}, {200, 100, 50, 255}},  // opaque replaces
        {{9, 9, 9, 9}, {200, 100, 50, 0}, {9, 9, 9, 9}},           // transparent leaves the canvas
        {{0, 0, 0, 0}, {200, 100, 50, 128}, {200, 100, 50, 128}},  // onto transparent black: unchanged
        {{0, 0, 255, 255}, {255, 0, 0, 128}, {128, 0, 127, 255}},  // half red over opaque blue
    };
    for (const auto& c : cases) {
        cv::Mat canvas(1, 1, CV_8UC4, c.canvas);
        kartello::core::composite_over(canvas, cv::Mat(1, 1, CV_8UC4, c.source), 0, 0);
        EXPECT_EQ(canvas.at<cv::Vec4b>(0, 0), c.expected) << c.source;
    }
    // Placement beyond the canvas clips instead of writing out of bounds.
    cv::Mat canvas(2, 2, CV_8UC4, cv::Scalar::all(0));
    // A 3 by 3 square placed at (1, 1) covers only the canvas pixel (1, 1), so exactly its 4
    // channels become non-zero.
    kartello::core::composite_over(canvas, cv::Mat(3, 3, CV_8UC4, cv::Scalar::all(255)), 1, 1);
    EXPECT_EQ(cv::countNonZero(canvas.reshape(1)), 4);
    // Placed wholly outside the canvas, the square changes nothing: the count stays 4.
    kartello::core::composite_over(canvas, cv::Mat(3, 3, CV_8UC4, cv::Scalar::all(255)), 5, 0);
    EXPECT_EQ(cv::countNonZero(canvas.reshape(1)), 4);
}

TEST_F(ImageEditTest, HalfTransparentPixelsComeOutDarkenedInJpeg) {
    const auto input = path("glass.png");
    // Alpha 128 over black halves each channel: 40, 120 and 200 become about 20, 60 and 100,
    // within 3 for JPEG rounding.
    kartello::cvfiles::imwrite(input, cv::Mat(16, 16, CV_8UC4, cv::Scalar(40, 120, 200, 128)));
    ASSERT_EQ(run("crop_image", crop_args(input, path("glass.jpg"), 0, 0, 16, 16, 0)), "");
    const cv::Vec3b pixel = kartello::cvfiles::imread(path("glass.jpg")).at<cv::Vec3b>(8, 8);
    EXPECT_NEAR(pixel[0], 20, 3);
    EXPECT_NEAR(pixel[1], 60, 3);
    EXPECT_NEAR(pixel[2], 100, 3);
}

// Truncated and damaged files of every format: a clean rejection or the error line, never a crash,
// and the file on disk stays exactly as it was unless the command succeeded on data it could decode.
TEST_F(ImageEditTest, TruncatedAndDamagedFilesAreNeverMadeWorse) {
    const cv::Mat image = position_image(64, 48);
    // Each format gets cuts at 0, 7 and 30 bytes, at a third, at a half and 3 bytes short of the
    // end, plus 40 XORed bytes in the middle and everything after the first 40 bytes set to 0xFF.
    for (const std::string ext : {"jpg", "png", "bmp", "tiff", "webp", "ppm"}) {
        std::vector<uchar> encoded;
        ASSERT_TRUE(kartello::cvfiles::imencode("." + ext, image, encoded)) << ext;
        const std::string full(encoded.begin(), encoded.end());
        std::vector<std::pair<std::string, std::string>> variants;
        for (std::size_t len :
             {std::size_t{0}, std::size_t{7}, std::size_t{30}, full.size() / 3, full.size() / 2, full.size() - 3})
            variants.push_back({"cut at " + std::to_string(len), full.substr(0, len)});
        std::string flipped = full;
        // The i < full.size() bound keeps the XOR inside files shorter than the middle plus 40
        // bytes.
        for (std::size_t i = full.size() / 2; i < full.size() / 2 + 40 && i < full.size(); ++i) flipped[i] ^= 0x5A;
        variants.push_back({"damaged middle", flipped});
        std::string no_data = full.substr(0, 40) + std::string(full.size() - 40, '\xff');
        variants.push_back({"data overwritten", no_data});

        for (const auto& [what, bytes] : variants) {
            const auto file = path("card." + ext);
            const auto out = path("out." + ext);
            std::vector<std::pair<std::string, json>> calls = {
                {"rotate_image", {{"path", file}, {"rotate", 90}}},
                {"add_border_image", {{"path", file}, {"borderSize", 20}}},
                {"crop_image", crop_args(file, out, 1, 1, 10, 10, 20)},
            };
            for (const auto& [name, args] : calls) {
                // Both files are rewritten before each command, so a failed or partial earlier
                // command cannot affect the next one.
                write_bytes(file, bytes);
                write_bytes(out, "previous output");
                const auto rejection = run(name, args);
                const bool reported = printed_.rfind("error : ", 0) == 0;
                const bool succeeded = rejection.empty() && printed_.empty();
                // A rejection, an error line or a clean success is allowed; anything else, such as
                // a crash, fails here.
                ASSERT_TRUE(reported || !rejection.empty() || succeeded) << ext << " " << what << " " << name;
                if (succeeded) {
                    // Only possible where damage cannot be told from image data (raw or LZW pixels).
                    const auto written = name == "crop_image" ? out : file;
                    EXPECT_FALSE(kartello::cvfiles::imread(written, kartello::cvfiles::IMREAD_UNCHANGED).empty())
                        << ext << " " << what;
                    // Success is accepted only for formats whose damaged pixels still decode as
                    // data, and the written picture must itself decode.
                    EXPECT_TRUE(ext == "bmp" || ext == "ppm" || ext == "tiff") << ext << " " << what << " " << name;
                } else {
                    EXPECT_EQ(read_bytes(file), bytes) << ext << " " << what << " " << name;
                    EXPECT_EQ(read_bytes(out), "previous output") << ext << " " << what << " " << name;
                }
                const auto names = files();
                // Exactly the input and the output must remain, so no temporary file outlives a
                // failure.
                EXPECT_EQ(names.size(), 2u) << ext << " " << what << " " << name << ": a temporary file was left";
            }
        }
        // Cleared per format, so the two-file count stays exact for the next extension.
        fs::remove(path("card." + ext));
        fs::remove(path("out." + ext));
    }
}

// Users, permission bits and symbolic links as POSIX has them (Windows' read-only files are checked with the
// platform's safe write).
#ifndef _WIN32
using kartello::platform::test_support::exit_status_as_unprivileged;

TEST_F(ImageEditTest, ReadOnlyTargetsAreRefusedForAnUnprivilegedUser) {
    ::chmod(dir_.c_str(), 0777);  // the folder is open to everyone: only the file's own rights count
    kartello::cvfiles::imwrite(path("card.png"), position_image(30, 20));
    kartello::cvfiles::imwrite(path("source.png"), position_image(30, 20));
    const std::string original = read_bytes(path("card.png"));
    ::chmod(path("card.png").c_str(), 0444);
    const std::pair<const char*, json> calls[] = {
        {"rotate_image", {{"path", path("card.png")}, {"rotate", 90}}},
        {"add_border_image", {{"path", path("card.png")}, {"borderSize", 2}}},
        {"crop_image",
         {{"inputPath", path("source.png")},
          {"outputPath", path("card.png")},
          {"x", 0},
          {"y", 0},
          {"width", 10},
          {"height", 10},
          {"borderSize", 0}}},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        // Runs in an unprivileged process, since a privileged user would not be stopped by 0444;
        // the status is 0 when the rejection mentions "Permission denied". The structured bindings
        // are copied in by init-captures so the lambda can use them.
        const int status = exit_status_as_unprivileged([&, name = name, args = args] {
            const std::string rejection = run(name, args);
            return rejection.find("Permission denied") != std::string::npos ? 0 : 1;
        });
        // -1 means privileges could not be dropped, and the test is skipped instead of failed.
        if (status == -1) GTEST_SKIP() << "cannot drop privileges here";
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_bytes(path("card.png")), original);
    }
    // The crop onto the read-only file must not leave a temporary file beside it either.
    EXPECT_EQ(files(), (std::vector<std::string>{"card.png", "source.png"}));
}

// Edits go through a relative link to the real file: after the rotation the target is 20 by 30 and
// after border 1 it is 22 by 32, while the link must still be a link and not a regular file put in
// its place.
TEST_F(ImageEditTest, EditsThroughALinkChangeThePictureAndKeepTheLink) {
    fs::create_directory(dir_ / "box");
    kartello::cvfiles::imwrite(path("box/card.png"), position_image(30, 20));
    fs::create_symlink("box/card.png", dir_ / "card-link.png");
    EXPECT_EQ(run("rotate_image", {{"path", path("card-link.png")}, {"rotate", 90}}), "");
    EXPECT_TRUE(fs::is_symlink(dir_ / "card-link.png"));
    const cv::Mat turned = kartello::cvfiles::imread(path("box/card.png"), kartello::cvfiles::IMREAD_UNCHANGED);
    EXPECT_EQ(turned.size(), cv::Size(20, 30));
    EXPECT_EQ(run("add_border_image", {{"path", path("card-link.png")}, {"borderSize", 1}}), "");
    EXPECT_TRUE(fs::is_symlink(dir_ / "card-link.png"));
    EXPECT_EQ(kartello::cvfiles::imread(path("box/card.png"), kartello::cvfiles::IMREAD_UNCHANGED).size(),
              cv::Size(22, 32));
}
#endif
