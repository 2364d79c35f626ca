// The asset scheme's whole pictures: served within the decoding limits, a placeholder that says why otherwise.
#include "host/asset_limits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/reference/cv_files.hpp"

namespace kartello::host {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder in the temp directory, named with a random number and removed
// whole afterwards.
class AssetLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kartello-asset-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes the bytes and, when size is larger, extends the file to size, so a test can claim a
    // gigabyte without writing one; answers the path as text.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes, std::uint64_t size = 0) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (size > bytes.size()) fs::resize_file(path, size);  // sparse: nothing is written
        return path.string();
    }
    fs::path dir_;
};

std::vector<std::uint8_t> jpeg_of(int width, int height) {
    std::vector<std::uint8_t> bytes;
    // cv::Mat takes rows, that is the height, first; the picture is one solid colour.
    cvfiles::imencode(".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar(20, 120, 220)), bytes);
    return bytes;
}

// A PNG that is all header: its size is whatever it claims.
std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height) {
    // The eight signature bytes, then the IHDR chunk's length 13 and its type; width and height
    // follow big-endian, then bit depth 8, colour type 2 and three zero method bytes, and four
    // zero bytes where the checksum would be, 33 bytes in all.
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t v : {width, height})
        for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
    out.insert(out.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
    return out;
}

TEST_F(AssetLimitsTest, ServesPicturesWithinTheLimitsAndRefusesTheRestWithTheirReason) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t size;
        const char* refusal;  // nullptr: served whole
    };
    // huge.jpg is a small real JPEG stretched to 1 GiB (1 << 30), so only its file size can refuse
    // it; forged.png claims 30000 by 30000 pixels with nothing behind its header.
    const Case cases[] = {
        {"card.jpg", jpeg_of(250, 350), 0, nullptr},
        {"page.png", png_claiming(10200, 13200), 0, nullptr},  // a 1200 dpi letter page
        {"huge.jpg", jpeg_of(64, 64), 1ull << 30, "more than the 134217728 a picture may have"},
        {"forged.png", png_claiming(30000, 30000), 0, "more than the decoding limit"},
        {"words.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'}, 0, "holds no picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.name, c.bytes, c.size);
        const AssetFile answer = read_asset(path);
        if (!c.refusal) {
            EXPECT_TRUE(answer.refusal.empty()) << answer.refusal;
            // A served picture comes back byte for byte as it was written.
            EXPECT_EQ(answer.bytes, std::string(c.bytes.begin(), c.bytes.end()));
            continue;
        }
        EXPECT_THAT(answer.refusal, ::testing::HasSubstr(c.refusal));
        EXPECT_TRUE(answer.bytes.empty());
        const std::string placeholder = asset_placeholder(answer.refusal);
        EXPECT_THAT(placeholder, ::testing::StartsWith("<svg"));
    }
    // A file that does not exist throws instead of answering a refusal.
    EXPECT_THROW(read_asset((dir_ / "missing.jpg").string()), std::runtime_error);
}

TEST(AssetPlaceholder, EscapesTheReason) {
    // The reason goes into the picture's title with &, <, > and double quotes turned into
    // entities.
    EXPECT_THAT(asset_placeholder("a <b> & \"c\""),
                ::testing::HasSubstr("<title>a &lt;b&gt; &amp; &quot;c&quot;</title>"));
}

}  // namespace
}  // namespace kartello::host
