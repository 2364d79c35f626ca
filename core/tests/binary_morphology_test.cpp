/*
 * Holds close_binary_mask to OpenCV's own closing, pixel for pixel: opencv_closing dilates and
 * then erodes with an 8x8 rectangle, and expect_same_as_opencv runs both on one mask and reports
 * the first pixel where they part. Named cases draw onto a zeroed 8-bit mask with a seeded RNG and
 * are checked for 0 to 10 iterations. Further tests cover random sizes, a page-sized mask, a
 * non-continuous region, in-place use, graded input and bad input, and check closed_mask_is_empty
 * against the closing's count of set pixels.
 */
#include "core/binary_morphology.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace kartello::core {
namespace {

// The closing as OpenCV computes it: the reference every result is held against.
cv::Mat opencv_closing(const cv::Mat& mask, int iterations) {
    // An even kernel has no centre, so the anchors are given: the erosion's (3, 3) is the
    // dilation's (4, 4) mirrored inside the 8x8 rectangle (7 - 4 = 3), so the erosion takes back
    // the dilation's offset and a closed shape stays in place. With morphologyDefaultBorderValue,
    // pixels outside the mask never add to the dilation and never remove from the erosion.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, {8, 8}, {-1, -1});
    cv::Mat dilated, closed;
    cv::dilate(mask, dilated, kernel, {4, 4}, iterations, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::erode(dilated, closed, kernel, {3, 3}, iterations, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    return closed;
}

// Returns (-1, -1) when size or type differ, so a mismatch still counts as a difference; nullopt
// only when every pixel agrees. Pixels are read as unsigned char, so both masks must be 8-bit
// single channel.
std::optional<cv::Point> first_difference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return cv::Point(-1, -1);
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
            if (a.at<unsigned char>(y, x) != b.at<unsigned char>(y, x)) return cv::Point(x, y);
    return std::nullopt;
}

// The message names the case, its width x height, the iteration count and the first differing
// pixel.
void expect_same_as_opencv(const cv::Mat& mask, int iterations, const std::string& label) {
    const cv::Mat expected = opencv_closing(mask, iterations);
    cv::Mat closed;
    close_binary_mask(mask, closed, iterations);
    const auto diff = first_difference(closed, expected);
    EXPECT_FALSE(diff) << label << " " << mask.cols << "x" << mask.rows << " n=" << iterations
                       << ": first difference at (" << diff.value_or(cv::Point()).x << ", "
                       << diff.value_or(cv::Point()).y << ")";
}

struct MaskCase {
    std::string name;
    cv::Size size;
    std::function<void(cv::Mat&, cv::RNG&)> draw;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

// Sets max(1, area x density) random pixels, so at least one; places can repeat, so fewer may end
// up set. For 300x211 at 0.0005: 63300 x 0.0005 = 31.65, giving 31 dots.
void dots(cv::Mat& m, cv::RNG& rng, double density) {
    const int count = std::max(1, static_cast<int>(m.total() * density));
    for (int i = 0; i < count; ++i) m.at<unsigned char>(rng.uniform(0, m.rows), rng.uniform(0, m.cols)) = 255;
}

// Radii run 1 to 39, since uniform excludes its upper bound, and centres lie anywhere, so some
// circles are cut by the edges.
void blobs(cv::Mat& m, cv::RNG& rng) {
    for (int i = 0; i < 6; ++i)
        cv::circle(m, {rng.uniform(0, m.cols), rng.uniform(0, m.rows)}, rng.uniform(1, 40), 255, cv::FILLED);
}

void rectangles(cv::Mat& m, cv::RNG& rng) {
    for (int i = 0; i < 4; ++i) {
        // Corners reach 20 pixels past every side, so rectangles are clipped at the borders; about
        // half are filled, the rest are outlines 1 to 11 pixels thick.
        const cv::Point a(rng.uniform(-20, m.cols + 20), rng.uniform(-20, m.rows + 20));
        const cv::Point b(rng.uniform(-20, m.cols + 20), rng.uniform(-20, m.rows + 20));
        cv::rectangle(m, a, b, 255, rng.uniform(0, 2) ? cv::FILLED : rng.uniform(1, 12));
    }
}

void lines(cv::Mat& m, cv::RNG& rng) {
    for (int i = 0; i < 5; ++i)
        cv::line(m, {rng.uniform(0, m.cols), rng.uniform(0, m.rows)}, {rng.uniform(0, m.cols), rng.uniform(0, m.rows)},
                 255, rng.uniform(1, 4));
}

// Card-like outlines with gaps the closing has to bridge, and noise on the way.
void broken_frames(cv::Mat& m, cv::RNG& rng) {
    for (int i = 0; i < 3; ++i) {
        // Each frame starts in the top-left quarter and is 20 up to half the mask wide and high;
        // its 3-pixel outline is then broken by eight black rectangles up to 59x59 placed inside
        // its box.
        const cv::Rect r(rng.uniform(0, m.cols / 2), rng.uniform(0, m.rows / 2), rng.uniform(20, m.cols / 2),
                         rng.uniform(20, m.rows / 2));
        cv::rectangle(m, r, 255, 3);
        for (int g = 0; g < 8; ++g)
            cv::rectangle(m,
                          cv::Rect(rng.uniform(r.x, r.x + r.width), rng.uniform(r.y, r.y + r.height),
                                   rng.uniform(1, 60), rng.uniform(1, 60)),
                          0, cv::FILLED);
    }
    dots(m, rng, 0.002);
}

void border_frame(cv::Mat& m, cv::RNG& rng) {
    // A 1-pixel outline on the outermost pixels, so the result everywhere along it depends on how
    // the edges are treated.
    cv::rectangle(m, cv::Rect(0, 0, m.cols, m.rows), 255, 1);
    dots(m, rng, 0.001);
}

const std::vector<MaskCase>& mask_cases() {
    static const std::vector<MaskCase> cases = {
        {"empty", {131, 97}, [](cv::Mat&, cv::RNG&) {}},
        {"full", {131, 97}, [](cv::Mat& m, cv::RNG&) { m.setTo(255); }},
        {"sparse dots", {300, 211}, [](cv::Mat& m, cv::RNG& rng) { dots(m, rng, 0.0005); }},
        {"dense dots", {257, 129}, [](cv::Mat& m, cv::RNG& rng) { dots(m, rng, 0.05); }},
        {"blobs", {320, 240}, blobs},
        {"rectangles past the edges", {193, 250}, rectangles},
        {"lines", {200, 333}, lines},
        {"broken frames", {400, 300}, broken_frames},
        {"frame on every border", {150, 130}, border_frame},
        {"corner pixels",
         {65, 63},
         [](cv::Mat& m, cv::RNG&) {
             m.at<unsigned char>(0, 0) = m.at<unsigned char>(0, m.cols - 1) = 255;
             m.at<unsigned char>(m.rows - 1, 0) = m.at<unsigned char>(m.rows - 1, m.cols - 1) = 255;
         }},
        {"word-boundary columns",
         {129, 40},
         [](cv::Mat& m, cv::RNG&) {
             for (int x : {63, 64, 127, 128}) m.col(x).setTo(255);
         }},
        {"single pixel 1x1", {1, 1}, [](cv::Mat& m, cv::RNG&) { m.setTo(255); }},
        {"blank 1x1", {1, 1}, [](cv::Mat&, cv::RNG&) {}},
        {"tiny 7x9", {7, 9}, [](cv::Mat& m, cv::RNG& rng) { dots(m, rng, 0.1); }},
        {"flat 100x3", {100, 3}, [](cv::Mat& m, cv::RNG& rng) { dots(m, rng, 0.05); }},
        {"tall 3x100", {3, 100}, [](cv::Mat& m, cv::RNG& rng) { dots(m, rng, 0.05); }},
        {"one row", {200, 1}, [](cv::Mat& m, cv::RNG& rng) { dots(m, rng, 0.03); }},
        {"one column", {1, 200}, [](cv::Mat& m, cv::RNG& rng) { dots(m, rng, 0.03); }},
    };
    return cases;
}

class CloseBinaryMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(CloseBinaryMaskTest, MatchesOpenCvForEveryIterationCount) {
    const MaskCase& c = GetParam();
    // The seed depends only on the area, so each case draws the same mask every run; cases of
    // equal size, such as the two 1x1 ones, share a seed.
    cv::RNG rng(0x5eed + c.size.area());
    cv::Mat mask = cv::Mat::zeros(c.size, CV_8UC1);
    c.draw(mask, rng);
    for (int n = 0; n <= 10; ++n) expect_same_as_opencv(mask, n, c.name);
}

INSTANTIATE_TEST_SUITE_P(Masks, CloseBinaryMaskTest, ::testing::ValuesIn(mask_cases()),
                         [](const ::testing::TestParamInfo<MaskCase>& info) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes '_': "single pixel 1x1" gives
                             // single_pixel_1x1.
                             std::string name;
                             for (char ch : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(CloseBinaryMask, RandomMasksOfRandomSizes) {
    cv::RNG rng(20261217);
    // 24 masks of 1 to 259 rows and columns with blobs and up to 2% dots, each closed 3 to 10
    // times; the fixed seed repeats them every run.
    for (int i = 0; i < 24; ++i) {
        cv::Mat mask = cv::Mat::zeros(rng.uniform(1, 260), rng.uniform(1, 260), CV_8UC1);
        blobs(mask, rng);
        dots(mask, rng, rng.uniform(0.0, 0.02));
        expect_same_as_opencv(mask, rng.uniform(3, 11), "random #" + std::to_string(i));
    }
}

// A page-sized mask at 300 dpi: many row stripes, many cache-line groups of columns.
TEST(CloseBinaryMask, PageSizedMask) {
    cv::RNG rng(7);
    cv::Mat mask = cv::Mat::zeros(2550, 1700, CV_8UC1);
    broken_frames(mask, rng);
    rectangles(mask, rng);
    for (int n : {3, 10}) expect_same_as_opencv(mask, n, "page");
}

TEST(CloseBinaryMask, ReadsRegionOfInterestAndWorksInPlace) {
    cv::RNG rng(11);
    cv::Mat page = cv::Mat::zeros(300, 400, CV_8UC1);
    blobs(page, rng);
    lines(page, rng);
    // The region's rows lie 400 bytes apart but are 350 wide, so it is not continuous; it runs out
    // to the page's right and bottom edges.
    const cv::Mat region = page(cv::Rect(50, 50, 350, 250));  // not continuous
    ASSERT_FALSE(region.isContinuous());
    expect_same_as_opencv(region, 10, "region");

    const cv::Mat expected = opencv_closing(page, 4);
    // Source and destination are one buffer, and the result must still match the closing of the
    // untouched page.
    cv::Mat in_place = page.clone();
    close_binary_mask(in_place, in_place, 4);
    EXPECT_FALSE(first_difference(in_place, expected));
}

// Threshold output is 0/255, but any non-zero value counts as set; the result is always 0/255.
TEST(CloseBinaryMask, TreatsEveryNonZeroValueAsSet) {
    cv::RNG rng(3);
    cv::Mat binary = cv::Mat::zeros(120, 90, CV_8UC1);
    blobs(binary, rng);
    cv::Mat graded = binary.clone();
    for (auto it = graded.begin<unsigned char>(); it != graded.end<unsigned char>(); ++it)
        if (*it) *it = static_cast<unsigned char>(rng.uniform(1, 256));
    cv::Mat closed;
    close_binary_mask(graded, closed, 5);
    EXPECT_FALSE(first_difference(closed, opencv_closing(binary, 5)));
}

// Three channels and negative iterations throw cv::Exception; an empty mask gives an empty result
// without throwing.
TEST(CloseBinaryMask, RejectsWrongInput) {
    cv::Mat closed;
    EXPECT_THROW(close_binary_mask(cv::Mat::zeros(10, 10, CV_8UC3), closed, 3), cv::Exception);
    EXPECT_THROW(close_binary_mask(cv::Mat::zeros(10, 10, CV_8UC1), closed, -1), cv::Exception);
    close_binary_mask(cv::Mat(), closed, 3);
    EXPECT_TRUE(closed.empty());
}

TEST(ClosedMaskIsEmpty, AgreesWithTheClosing) {
    struct Case {
        std::string name;
        cv::Mat mask;
    };
    cv::Mat lone = cv::Mat::zeros(60, 70, CV_8UC1);
    lone.at<unsigned char>(59, 69) = 255;
    // A full mask smaller than the 8x8 kernel.
    cv::Mat full(5, 5, CV_8UC1, cv::Scalar(255));
    const std::vector<Case> cases = {{"blank", cv::Mat::zeros(60, 70, CV_8UC1)},
                                     {"one corner pixel", lone},
                                     {"full", full},
                                     {"blank 1x1", cv::Mat::zeros(1, 1, CV_8UC1)}};
    // closed_mask_is_empty takes no iteration count, so its answer must agree with the closing at
    // both 3 and 10 iterations.
    for (const Case& c : cases)
        for (int n : {3, 10})
            EXPECT_EQ(closed_mask_is_empty(c.mask), cv::countNonZero(opencv_closing(c.mask, n)) == 0)
                << c.name << " n=" << n;
}

}  // namespace
}  // namespace kartello::core
