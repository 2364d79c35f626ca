// The banded page filters against the OpenCV calls they replace.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "core/card_filters.hpp"

namespace kartello::core {
namespace {

// Fills a single-channel image with uniform levels 0 to 255 from a fixed seed, so every run sees
// the same pixels. It then paints a flat rectangle at level 200, giving the filters both noise and
// a uniform area.
cv::Mat noisy_grey(cv::Size size, unsigned seed) {
    cv::Mat grey(size, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
    cv::rectangle(grey, {size.width / 4, size.height / 3, size.width / 3, size.height / 4}, cv::Scalar(200),
                  cv::FILLED);
    return grey;
}

// Exact equality: same size, same type, and a largest absolute difference of zero, so one
// differing pixel fails.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Includes 1x1, odd sizes, and very tall and very wide pages, so banded processing meets single
// rows, band counts that do not divide evenly, and widths over two thousand.
const cv::Size kSizes[] = {{1, 1}, {7, 3}, {60, 40}, {333, 517}, {1001, 1300}, {2550, 700}, {640, 2051}};

// blurred_grey must match, bit for bit, a grey conversion followed by a 5x5 Gaussian blur with the
// default reflected border. When given a PageThreshold, it must also match cv::threshold of that
// blurred image at the given value and type with maximum 255.
TEST(BlurredGrey, SameAsConvertBlurAndThreshold) {
    const PageThreshold thresholds[] = {{230, cv::THRESH_BINARY_INV}, {120, cv::THRESH_BINARY}};
    for (const cv::Size size : kSizes) {
        SCOPED_TRACE(cv::format("%d x %d", size.width, size.height));
        cv::Mat page(size, CV_8UC3);
        cv::randu(page, cv::Scalar::all(0), cv::Scalar::all(256));
        cv::rectangle(page, {size.width / 4, size.height / 3, size.width / 3, size.height / 4}, cv::Scalar(40, 200, 90),
                      cv::FILLED);
        cv::Mat grey, expected, got;
        cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY, 0);
        cv::GaussianBlur(grey, expected, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
        blurred_grey(page, got);
        EXPECT_TRUE(same(got, expected));
        for (const PageThreshold& t : thresholds) {
            cv::Mat expected_mask, got_mask;
            cv::threshold(expected, expected_mask, t.value, 255, t.type);
            blurred_grey(page, got_mask, &t);
            EXPECT_TRUE(same(got_mask, expected_mask)) << t.value;
        }
    }
}

TEST(ThresholdPage, SameAsThreshold) {
    const cv::Mat grey = noisy_grey({1001, 1300}, 3);
    const std::pair<double, int> rules[] = {
        {230, cv::THRESH_BINARY_INV}, {200, cv::THRESH_BINARY_INV}, {120, cv::THRESH_BINARY}, {20, cv::THRESH_BINARY}};
    for (const auto& [thresh, type] : rules) {
        cv::Mat expected, got, in_place = grey.clone();
        cv::threshold(grey, expected, thresh, 255, type);
        threshold_page(grey, got, thresh, type);
        // Source and destination are the same Mat here; the result must still equal the
        // separate-buffer output.
        threshold_page(in_place, in_place, thresh, type);
        EXPECT_TRUE(same(got, expected)) << thresh;
        EXPECT_TRUE(same(in_place, expected)) << thresh;
    }
}

// nonzero_bounds returns the smallest rectangle holding every nonzero pixel, or an empty Rect when
// there are none. For example, points (17,250), (9,260) and (150,12) span x 9 to 150 and y 12 to
// 260, giving width 150-9+1 = 142 and height 260-12+1 = 249.
TEST(NonzeroBounds, SmallestBoxAroundSetPixels) {
    struct Case {
        cv::Size size;
        std::vector<cv::Point> set;
        cv::Rect expected;
    };
    const Case cases[] = {
        {{300, 400}, {}, {}},
        {{300, 400}, {{0, 0}}, {0, 0, 1, 1}},
        {{300, 400}, {{299, 399}}, {299, 399, 1, 1}},
        {{300, 400}, {{17, 250}, {9, 260}, {150, 12}}, {9, 12, 142, 249}},
        {{13, 900}, {{12, 5}, {3, 899}}, {3, 5, 10, 895}},
        {{64, 3}, {{63, 1}, {56, 1}, {8, 2}}, {8, 1, 56, 2}},
    };
    for (const auto& c : cases) {
        cv::Mat mask = cv::Mat::zeros(c.size, CV_8UC1);
        for (const auto& p : c.set) mask.at<std::uint8_t>(p) = 255;
        EXPECT_EQ(nonzero_bounds(mask), c.expected);
        // The mask is copied into a larger zero image at offset (3,2), and the same area is passed
        // back as a view. The box must come out relative to the view, so the function has to
        // honour the view's offset and row stride.
        cv::Mat framed = cv::Mat::zeros(c.size.height + 4, c.size.width + 6, CV_8UC1);
        mask.copyTo(framed(cv::Rect(3, 2, c.size.width, c.size.height)));
        EXPECT_EQ(nonzero_bounds(framed(cv::Rect(3, 2, c.size.width, c.size.height))), c.expected)
            << "on a region of a larger image";
    }
}

// rotate_clockwise must equal cv::rotate with ROTATE_90_CLOCKWISE for every size, including
// non-square ones where width and height swap.
TEST(RotateClockwise, SameAsRotate) {
    for (const cv::Size size : kSizes) {
        SCOPED_TRACE(cv::format("%d x %d", size.width, size.height));
        cv::Mat colour(size, CV_8UC3);
        cv::randu(colour, cv::Scalar::all(0), cv::Scalar::all(256));
        cv::Mat expected, got;
        cv::rotate(colour, expected, cv::ROTATE_90_CLOCKWISE);
        rotate_clockwise(colour, got);
        EXPECT_TRUE(same(got, expected));
    }
}

// separate_pieces cuts the mask into boxes along empty bands at least gap pixels wide. Blobs at x
// 10..39 and 60..79 leave columns 40..59 empty, 20 wide, so they stay apart. Starting the second
// at 59 leaves 19 empty columns, so they merge into x 10..78 (width 69) over y 10..39. In the
// pair-above-one case the top band, once cut off, is split again by its columns. The diagonal pair
// overlaps in both projections, leaving no band at all.
TEST(SeparatePieces, CutsAlongWideEmptyBands) {
    struct Case {
        const char* label;
        std::vector<cv::Rect> blobs;
        std::vector<cv::Rect> expected;
    };
    const int gap = 20;
    const Case cases[] = {
        {"empty", {}, {}},
        {"one blob", {{30, 40, 50, 60}}, {{30, 40, 50, 60}}},
        {"side by side, wide gap", {{10, 10, 30, 30}, {60, 15, 20, 20}}, {{10, 10, 30, 30}, {60, 15, 20, 20}}},
        {"side by side, narrow gap", {{10, 10, 30, 30}, {59, 15, 20, 20}}, {{10, 10, 69, 30}}},
        {"exactly the gap", {{0, 0, 10, 10}, {30, 0, 10, 10}}, {{0, 0, 10, 10}, {30, 0, 10, 10}}},
        {"grid of four",
         {{0, 0, 10, 10}, {50, 0, 10, 10}, {0, 50, 10, 10}, {50, 50, 10, 10}},
         {{0, 0, 10, 10}, {50, 0, 10, 10}, {0, 50, 10, 10}, {50, 50, 10, 10}}},
        {"two above one wide",
         {{0, 0, 10, 10}, {100, 0, 10, 10}, {0, 100, 110, 10}},
         {{0, 0, 10, 10}, {100, 0, 10, 10}, {0, 100, 110, 10}}},
        {"diagonal overlap in both projections", {{0, 0, 40, 40}, {30, 50, 40, 40}}, {{0, 0, 70, 90}}},
    };
    // The order of the returned boxes is not checked; both lists are sorted by top, then left,
    // before comparing.
    auto order = [](const cv::Rect& a, const cv::Rect& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cv::Mat mask = cv::Mat::zeros(200, 240, CV_8UC1);
        for (const auto& blob : c.blobs) mask(blob).setTo(255);
        auto pieces = separate_pieces(mask, gap);
        auto expected = c.expected;
        std::sort(pieces.begin(), pieces.end(), order);
        std::sort(expected.begin(), expected.end(), order);
        EXPECT_EQ(pieces, expected);
    }
}

// grey_histogram must count every level exactly as calcHist does with 256 bins over [0,256).
// calcHist yields floats, which are converted to 64-bit counts for the comparison.
TEST(GreyHistogram, CountsEveryLevel) {
    const cv::Mat grey = noisy_grey({777, 1203}, 5);
    cv::Mat expected;
    const int channels[] = {0};
    const int bins[] = {256};
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::calcHist(&grey, 1, channels, cv::Mat(), expected, 1, bins, ranges);
    const auto got = grey_histogram(grey);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(got[v], static_cast<std::uint64_t>(expected.at<float>(v))) << v;
}

}  // namespace
}  // namespace kartello::core
