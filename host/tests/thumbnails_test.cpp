// Small copies of pictures for the folder view: box parsing, sizes, the display scope, damaged files and the
// in-memory cache that must never answer a copy of a file as it was before it changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/reference/cv_files.hpp"
#include <opencv2/imgproc.hpp>

#include "host/thumbnails.hpp"

namespace kartello::host {

// Sizes in failure messages, found beside Size itself.
std::ostream& operator<<(std::ostream& out, const Size& size) { return out << size.width << "x" << size.height; }

namespace {
namespace fs = std::filesystem;

// thumbnail_box reads only a parameter named exactly "thumb", wherever it stands in an
// ampersand-separated query, and returns nullopt when there is none, so "thumbnail=" does not
// count. The cases accept sides from 1 up to 1024.
TEST(Thumbnails, BoxFromQuery) {
    const std::pair<const char*, std::optional<Size>> cases[] = {
        {"thumb=96x144", Size{96, 144}},
        {"thumb=1x1", Size{1, 1}},
        {"thumb=1024x1024", Size{1024, 1024}},
        {"v=2&thumb=192x288", Size{192, 288}},
        {"thumb=288x432&v=2", Size{288, 432}},
        {"", std::nullopt},
        {"v=2", std::nullopt},
        {"thumbnail=96x144", std::nullopt},
    };
    for (const auto& [query, box] : cases) EXPECT_EQ(thumbnail_box(query), box) << query;
}

// A "thumb" value that is present but malformed throws invalid_argument instead of giving nullopt.
// Malformed here means a missing or empty side, a zero, 1025, a capital X, a sign, a third part, a
// space, a number far past the limit, or text that is not numbers at all.
TEST(Thumbnails, MalformedBoxesAreRefused) {
    for (const char* query :
         {"thumb=", "thumb=96", "thumb=96x", "thumb=x144", "thumb=0x144", "thumb=96x0", "thumb=1025x10", "thumb=96X144",
          "thumb=-96x144", "thumb=96x144x2", "thumb=9 6x144", "thumb=99999999999x1", "a=1&thumb=big"}) {
        EXPECT_THROW(thumbnail_box(query), std::invalid_argument) << query;
    }
}

// fit_within scales by the smaller of the two ratios, and the expected sides match rounding to the
// nearest pixel. For 744x1039 in 96x144, 96/744 ≈ 0.129 is below 144/1039 ≈ 0.139, so the width
// decides: 1039 × 96 / 744 ≈ 134.06 → 134. On its side, 744 × 96 / 1039 ≈ 68.7 → 69. A source
// already inside the box keeps its size, and each side is at least 1, so 0x0 becomes 1x1.
TEST(Thumbnails, FitWithinTheBox) {
    struct Case {
        Size source, box, fitted;
    };
    const Case cases[] = {
        {{744, 1039}, {96, 144}, {96, 134}},     // a 300 dpi card: the width decides
        {{1500, 2080}, {96, 144}, {96, 133}},    // 600 dpi
        {{1500, 2080}, {192, 288}, {192, 266}},  // twice as dense a screen
        {{1039, 744}, {96, 144}, {96, 69}},      // a card lying on its side
        {{100, 1000}, {96, 144}, {14, 144}},     // the height decides
        {{96, 144}, {96, 144}, {96, 144}},
        {{50, 70}, {96, 144}, {50, 70}},   // never enlarged
        {{10000, 1}, {96, 144}, {96, 1}},  // at least a pixel a side
        {{0, 0}, {96, 144}, {1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_within(c.source, c.box), c.fitted) << c.source << " in " << c.box;
}

// Every expected value is the smallest of 1, 2, 4 and 8 eighths whose decoded size covers the
// fitted size on both sides. For 744x1039 in 192x288 the fitted size is 192x268. Two eighths give
// 186 columns, which is too narrow, and three is never chosen, so the answer is four (372x520). A
// box larger than the source needs the whole picture, 8.
TEST(Thumbnails, JpegDecodeScale) {
    struct Case {
        Size source, box;
        int eighths;
    };
    const Case cases[] = {
        {{744, 1039}, {96, 144}, 2},    // 186x260; an eighth (93x130) would be smaller than 96x134
        {{744, 1039}, {192, 288}, 4},   // 372x520 for 192x268
        {{744, 1039}, {288, 432}, 4},   // 372x520 for 288x402
        {{1500, 2080}, {96, 144}, 1},   // 188x260
        {{1500, 2080}, {192, 288}, 2},  // 375x520; 188 would be narrower than 192
        {{768, 1072}, {96, 144}, 1},    // exactly 96x134 at an eighth
        {{100, 140}, {96, 144}, 8},     // nearly the box already: decoded whole
        {{744, 1039}, {1024, 1024}, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jpeg_scale_eighths(c.source, c.box), c.eighths) << c.source << " in " << c.box;
        // Whatever the choice, the decoded picture is never smaller than what it is fitted to.
        const Size fitted = fit_within(c.source, c.box);
        const int e = jpeg_scale_eighths(c.source, c.box);
        // Decoded sides are the source side times e over 8 rounded up, computed as (x * e + 7) /
        // 8. For example, 1039 at one eighth is 1046 / 8 = 130, where plain division would give
        // 129.
        EXPECT_GE((c.source.width * e + 7) / 8, fitted.width) << c.source;
        EXPECT_GE((c.source.height * e + 7) / 8, fitted.height) << c.source;
    }
}

// Builds a key of path, box, modification time and file size, always with the 96x144 box, so each
// test varies only the parts it cares about.
ThumbnailCache::Key key(const std::string& path, std::int64_t modified = 1, std::int64_t size = 10) {
    return {path, {96, 144}, modified, size};
}

// The budget counts the bytes of the kept values. Two 40-byte entries fill 80 of 100, and a third
// would make 120, so the least recently used one is dropped, leaving 80 bytes in 2 entries.
TEST(ThumbnailCacheTest, DropsTheLeastRecentlyUsedPastItsBudget) {
    ThumbnailCache cache(100);
    cache.put(key("/a"), std::string(40, 'a'));
    cache.put(key("/b"), std::string(40, 'b'));
    // A successful find counts as a use; without this lookup "/a" would be the oldest entry and
    // the one dropped.
    ASSERT_EQ(cache.find(key("/a")), std::string(40, 'a'));  // "/a" is now the most recent
    cache.put(key("/c"), std::string(40, 'c'));
    EXPECT_EQ(cache.find(key("/b")), std::nullopt);
    EXPECT_EQ(cache.find(key("/a")), std::string(40, 'a'));
    EXPECT_EQ(cache.find(key("/c")), std::string(40, 'c'));
    EXPECT_EQ(cache.bytes(), 80u);
    EXPECT_EQ(cache.entries(), 2u);
}

// A hit needs the same path, box, modification time and size; changing any one of them misses.
TEST(ThumbnailCacheTest, KeyedByBoxModificationTimeAndSize) {
    ThumbnailCache cache(1000);
    cache.put(key("/a", 5, 10), "first");
    EXPECT_EQ(cache.find(key("/a", 5, 10)), "first");
    EXPECT_EQ(cache.find(key("/a", 6, 10)), std::nullopt);
    EXPECT_EQ(cache.find(key("/a", 5, 11)), std::nullopt);
    EXPECT_EQ(cache.find({"/a", {192, 288}, 5, 10}), std::nullopt);
    EXPECT_EQ(cache.find(key("/b", 5, 10)), std::nullopt);
    // Putting under an existing key replaces both the value and its byte count, so the total is
    // the 7 bytes of "second!" and not 5 + 7 = 12.
    cache.put(key("/a", 5, 10), "second!");  // replaced, counted once
    EXPECT_EQ(cache.find(key("/a", 5, 10)), "second!");
    EXPECT_EQ(cache.bytes(), 7u);
    EXPECT_EQ(cache.entries(), 1u);
}

// A value bigger than the whole budget (11 bytes against 10) is not stored, and putting it does
// not push out what is already kept.
TEST(ThumbnailCacheTest, KeepsNothingLargerThanItsBudget) {
    ThumbnailCache cache(10);
    cache.put(key("/small"), "12345");
    cache.put(key("/huge"), std::string(11, 'x'));
    EXPECT_EQ(cache.find(key("/huge")), std::nullopt);
    EXPECT_EQ(cache.find(key("/small")), "12345");
}

// A picture split in two colours, left and right, so a copy's orientation and content can be checked.
cv::Mat two_colour(int width, int height, cv::Scalar left, cv::Scalar right) {
    cv::Mat picture(height, width, CV_8UC3, left);
    // The right part starts at column width / 2 and spans width - width / 2 columns, so an odd
    // width is covered to its last column: 1039 gives columns 519 to 1038.
    picture(cv::Rect(width / 2, 0, width - width / 2, height)).setTo(right);
    return picture;
}

// OpenCV keeps colours in blue, green, red order, so (0, 0, 255) is red and (255, 0, 0) is blue.
const cv::Scalar red(0, 0, 255), blue(255, 0, 0), white(255, 255, 255);

// Each test gets its own mkdtemp folder holding a home folder with Documents, a folder outside
// every root and a tmp folder; the .config root is named but never created. The scope admits the
// Documents root and everything below it, but admits the tmp root only as itself, not what it
// holds.
class ThumbnailAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kartello-thumbs-XXXXXX";
        // fs::canonical resolves any links in the path mkdtemp returns, so base_ and every path
        // built from it are already in resolved form.
        base_ = fs::canonical(mkdtemp(pattern)).string();
        docs_ = base_ + "/home/Documents/Kartello/Box";
        fs::create_directories(docs_);
        fs::create_directories(base_ + "/outside");
        fs::create_directories(base_ + "/tmp");
        roots_ = {base_ + "/home/Documents", base_ + "/tmp", base_ + "/home/.config"};
    }
    void TearDown() override { fs::remove_all(base_); }

    void write_picture(const std::string& path, const cv::Mat& picture) {
        // An ASSERT inside a helper ends only the helper, so the test goes on after a failed
        // write.
        ASSERT_TRUE(kartello::cvfiles::imwrite(path, picture)) << path;
    }
    void write_bytes(const std::string& path, const std::string& bytes) {
        // The stream is a temporary that closes at the end of the statement, so the bytes are on
        // disk before the next line uses the file.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string read_bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void set_modified(const std::string& path, time_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // Every call goes through the fixture's one cache, so a repeated call within a test can be
    // answered from it.
    ThumbnailAnswer answer(const std::string& path, Size box = {96, 144}) {
        return answer_thumbnail(path, box, scope_, roots_, cache_);
    }
    static cv::Mat decoded(const ThumbnailAnswer& answer) {
        // The body bytes are wrapped in a one-row Mat without copying, which is why the const_cast
        // is needed and why the Mat must not outlive the answer. IMREAD_COLOR turns a grey picture
        // into three equal channels.
        return kartello::cvfiles::imdecode(
            cv::Mat(1, static_cast<int>(answer.body.size()), CV_8UC1, const_cast<char*>(answer.body.data())),
            kartello::cvfiles::IMREAD_COLOR);
    }

    std::string base_, docs_;
    ScopeRoots roots_;
    const std::vector<ScopePattern> scope_ = {{ScopeRoot::Document, ScopeMatch::ItselfAndBelow, ""},
                                              {ScopeRoot::Temp, ScopeMatch::Exactly, ""}};
    ThumbnailCache cache_{1 << 20};
};

// Each source comes back as a JPEG of the fit_within size, whatever its format. card-600 in
// 288x432 gives 2080 × 288 / 1500 ≈ 399.4 → 399 rows, scan.png gives 420 × 96 / 300 = 134.4 → 134,
// and the 40x50 picture keeps its size.
TEST_F(ThumbnailAnswerTest, PicturesAreAnsweredFittedIntoTheBox) {
    write_picture(docs_ + "/card-300.jpg", two_colour(744, 1039, red, blue));
    write_picture(docs_ + "/card-600.jpg", two_colour(1500, 2080, red, blue));
    write_picture(docs_ + "/sideways.jpg", two_colour(1039, 744, red, blue));
    write_picture(docs_ + "/small.jpg", two_colour(40, 50, red, blue));
    write_picture(docs_ + "/scan.png", two_colour(300, 420, red, blue));
    write_picture(docs_ + "/scan.tiff", two_colour(300, 420, red, blue));
    cv::Mat grey;
    // The picture is white on the left and black on the right, reduced to one channel, so this
    // case checks brightness instead of hue.
    cv::cvtColor(two_colour(744, 1039, white, cv::Scalar(0, 0, 0)), grey, cv::COLOR_BGR2GRAY);
    write_picture(docs_ + "/grey.jpg", grey);
    std::vector<unsigned char> png;
    kartello::cvfiles::imencode(".png", two_colour(300, 420, red, blue), png);
    write_bytes(docs_ + "/png-named.jpg", std::string(png.begin(), png.end()));  // judged by content, not name
    std::vector<unsigned char> progressive;
    // Setting IMWRITE_JPEG_PROGRESSIVE to 1 writes a progressive JPEG, a second kind of JPEG the
    // answer must read.
    kartello::cvfiles::imencode(".jpg", two_colour(744, 1039, red, blue), progressive,
                                {kartello::cvfiles::IMWRITE_JPEG_PROGRESSIVE, 1});
    write_bytes(docs_ + "/progressive.jpg", std::string(progressive.begin(), progressive.end()));
    struct Case {
        const char* name;
        Size box, size;
        bool colour;
    };
    const Case cases[] = {
        {"card-300.jpg", {96, 144}, {96, 134}, true},    {"card-300.jpg", {192, 288}, {192, 268}, true},
        {"card-600.jpg", {96, 144}, {96, 133}, true},    {"card-600.jpg", {288, 432}, {288, 399}, true},
        {"sideways.jpg", {96, 144}, {96, 69}, true},     {"small.jpg", {96, 144}, {40, 50}, true},
        {"scan.png", {96, 144}, {96, 134}, true},        {"scan.tiff", {96, 144}, {96, 134}, true},
        {"grey.jpg", {96, 144}, {96, 134}, false},       {"png-named.jpg", {96, 144}, {96, 134}, true},
        {"progressive.jpg", {96, 144}, {96, 134}, true},
    };
    for (const auto& c : cases) {
        const auto got = answer(docs_ + "/" + c.name, c.box);
        ASSERT_EQ(got.status, 200) << c.name << ": " << got.body;
        EXPECT_EQ(got.content_type, "image/jpeg") << c.name;
        const cv::Mat copy = decoded(got);
        ASSERT_FALSE(copy.empty()) << c.name;
        EXPECT_EQ((Size{copy.cols, copy.rows}), c.size) << c.name << " in " << c.box;
        // The left half stays on the left: the copy is neither turned nor mirrored.
        const cv::Vec3b left = copy.at<cv::Vec3b>(copy.rows / 2, copy.cols / 8);
        const cv::Vec3b right = copy.at<cv::Vec3b>(copy.rows / 2, copy.cols - 1 - copy.cols / 8);
        // Index 2 is red and index 0 is blue; the 200 and 60 limits leave room for JPEG's losses.
        if (c.colour) {
            EXPECT_GT(left[2], 200) << c.name;
            EXPECT_LT(left[0], 60) << c.name;
            EXPECT_GT(right[0], 200) << c.name;
            EXPECT_LT(right[2], 60) << c.name;
        } else {
            // The grey copy decodes with three equal channels, so one channel is enough to show
            // white on the left and black on the right.
            EXPECT_GT(left[1], 200) << c.name;
            EXPECT_LT(right[1], 60) << c.name;
        }
    }
}

// Paths outside the scope give 403, even when reached through a file link, a folder link, ".."
// segments or a relative path. A missing file or a folder gives 404, and bytes that do not decode
// as a whole picture give 415.
TEST_F(ThumbnailAnswerTest, RefusalsAndDamageAreCleanAnswers) {
    const cv::Mat card = two_colour(744, 1039, red, blue);
    write_picture(base_ + "/outside/card.jpg", card);
    write_picture(base_ + "/tmp/card.jpg", card);
    fs::create_symlink(base_ + "/outside/card.jpg", docs_ + "/link-out.jpg");
    fs::create_directory_symlink(base_ + "/outside", docs_ + "/escape");
    write_picture(docs_ + "/good.jpg", card);
    const std::string good = read_bytes(docs_ + "/good.jpg");
    write_bytes(docs_ + "/garbage.jpg", "this is not a picture at all");
    write_bytes(docs_ + "/empty.jpg", "");
    write_bytes(docs_ + "/truncated.jpg", good.substr(0, good.size() / 2));
    write_bytes(docs_ + "/header-only.jpg", good.substr(0, 200));
    std::string scrambled = good;
    // Keeps the first two bytes of the good file and overwrites bytes 2 to 599 with i * 37 cut to
    // a char, so the file begins like good.jpg while its headers are broken.
    for (std::size_t i = 2; i < 600 && i < scrambled.size(); ++i) scrambled[i] = static_cast<char>(i * 37);
    write_bytes(docs_ + "/scrambled.jpg", scrambled);
    write_bytes(docs_ + "/text.png", "plain text");
    fs::create_directories(docs_ + "/folder.jpg");
    const std::pair<std::string, int> cases[] = {
        {docs_ + "/good.jpg", 200},
        {base_ + "/outside/card.jpg", 403},
        {docs_ + "/link-out.jpg", 403},
        {docs_ + "/escape/card.jpg", 403},
        {docs_ + "/../../../outside/card.jpg", 403},
        {base_ + "/tmp/card.jpg", 403},                 // the temporary folder itself is in scope, not what is in it
        {"home/Documents/Kartello/Box/good.jpg", 403},  // relative
        {docs_ + "/missing.jpg", 404},
        {docs_ + "/folder.jpg", 404},
        {docs_ + "/garbage.jpg", 415},
        {docs_ + "/empty.jpg", 415},
        {docs_ + "/truncated.jpg", 415},
        {docs_ + "/header-only.jpg", 415},
        {docs_ + "/scrambled.jpg", 415},
        {docs_ + "/text.png", 415},
    };
    for (const auto& [path, status] : cases) {
        const auto got = answer(path);
        EXPECT_EQ(got.status, status) << path << ": " << got.body;
        // A successful answer is JPEG; every refusal is plain UTF-8 text with a non-empty message.
        if (status == 200) {
            EXPECT_EQ(got.content_type, "image/jpeg") << path;
        } else {
            EXPECT_EQ(got.content_type, "text/plain; charset=utf-8") << path;
            EXPECT_FALSE(got.body.empty()) << path;
            EXPECT_EQ(got.body.find("\xFF\xD8"), std::string::npos) << path;  // no picture bytes leak out
        }
    }
    // Nothing refused or damaged is kept.
    EXPECT_EQ(cache_.entries(), 1u);
}

// A fixed modification time makes the first key known. The identical second body, with one entry,
// shows that the repeat came from the cache.
TEST_F(ThumbnailAnswerTest, AFileChangedOnDiskGivesAFreshCopy) {
    const std::string path = docs_ + "/card.jpg";
    write_picture(path, two_colour(744, 1039, red, blue));
    set_modified(path, 1'700'000'000);
    const auto first = answer(path);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(answer(path).body, first.body);
    EXPECT_EQ(cache_.entries(), 1u);

    // Turned on disk: the copy lies on its side now, whatever the cache held.
    write_picture(path, two_colour(1039, 744, red, blue));
    // The new time is a new key, so the sideways picture is decoded afresh: 744 × 96 / 1039 ≈ 68.7
    // → 69 rows.
    set_modified(path, 1'700'000'100);
    const auto turned = answer(path);
    ASSERT_EQ(turned.status, 200);
    const cv::Mat copy = decoded(turned);
    EXPECT_EQ((Size{copy.cols, copy.rows}), (Size{96, 69}));

    // Same bytes, touched: a new modification time is a new key.
    set_modified(path, 1'700'000'200);
    // Earlier keys stay until the budget pushes them out, so touching the file adds a third entry.
    ASSERT_EQ(answer(path).status, 200);
    EXPECT_EQ(cache_.entries(), 3u);

    // The cache does answer an unchanged file: what is kept under its key is what comes back.
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The key's modification time is in nanoseconds: 1'700'000'200 × 1'000'000'000. The
    // std::int64_t operand is needed because the product, about 1.7 × 10^18, does not fit in an
    // int.
    cache_.put({path, {96, 144}, std::int64_t{1'700'000'200} * 1'000'000'000, status.st_size}, "kept");
    EXPECT_EQ(answer(path).body, "kept");
    // A 97x144 box is another key, so this answer is a freshly made copy and not the kept text.
    EXPECT_NE(answer(path, {97, 144}).body, "kept");
}

}  // namespace
}  // namespace kartello::host
