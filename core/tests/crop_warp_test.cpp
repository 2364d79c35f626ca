/*
 * Checks that warp_crop and warp_crop_into give, byte for byte, the same pixels as warping the
 * whole canvas with cv::warpPerspective (bilinear, white constant border) and then cutting out the
 * crop box. Sources are random noise, so any slip in sampling position or rounding shows up as a
 * changed byte. A parameterised suite runs a fixed list of transforms, each over several crops.
 * Further tests cover random transforms, the card-straightening setup on a large page, one- and
 * four-channel sources, ROI input, writing into a sub-matrix, and bad or empty crop boxes.
 */
#include "core/crop_warp.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace kartello::core {
namespace {

// The straightening as OpenCV computes it, on the whole canvas.
cv::Mat opencv_crop(const cv::Mat& src, const cv::Matx33d& M, cv::Size canvas, cv::Rect crop) {
    cv::Mat full;
    // The warp settings here must stay identical to those in expect_same_as_opencv and the page
    // test, or the reference stops matching warp_crop.
    cv::warpPerspective(src, full, cv::Mat(M), canvas, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
    // clone copies the crop so the returned matrix owns its pixels instead of viewing the whole
    // canvas.
    return full(crop).clone();
}

// Returns nullopt only when every byte matches. A size or type mismatch returns (-1, -1), so it
// still counts as a difference.
std::optional<cv::Point> first_difference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return cv::Point(-1, -1);
    // Rows are read through ptr one by one, so ROI views with padded strides compare correctly.
    const int bytes = static_cast<int>(a.cols * a.elemSize());
    for (int y = 0; y < a.rows; ++y)
        for (int i = 0; i < bytes; ++i)
            if (a.ptr<unsigned char>(y)[i] != b.ptr<unsigned char>(y)[i])
                return cv::Point(i / static_cast<int>(a.elemSize()), y);
    return std::nullopt;
}

cv::Mat noise(cv::Size size, int type, cv::RNG& rng) {
    cv::Mat m(size, type);
    // The upper bound 256 is exclusive, so the values cover the full 0..255 byte range.
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Rotation about `centre` by `angle` degrees, then a shift: the form card straightening uses.
cv::Matx33d rotation(cv::Point2f centre, double angle, double dx, double dy) {
    // getRotationMatrix2D returns a 2x3 double matrix. Its third column is the translation, to
    // which dx and dy are added; the bottom row stays affine.
    const cv::Mat r = cv::getRotationMatrix2D(centre, angle, 1.0);
    return {r.at<double>(0, 0),
            r.at<double>(0, 1),
            r.at<double>(0, 2) + dx,
            r.at<double>(1, 0),
            r.at<double>(1, 1),
            r.at<double>(1, 2) + dy,
            0,
            0,
            1};
}

struct WarpCase {
    std::string name;
    cv::Size src;
    cv::Matx33d M;
    cv::Size canvas;
    std::vector<cv::Rect> crops;
};

// gtest uses PrintTo to show a failing parameter, so it prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const WarpCase& c, std::ostream* os) { *os << c.name; }

void expect_same_as_opencv(const WarpCase& c, int type, cv::RNG& rng) {
    const cv::Mat src = noise(c.src, type, rng);
    cv::Mat full;
    // The canvas is warped once per case, and each crop is compared against the view full(crop)
    // without copying.
    cv::warpPerspective(src, full, cv::Mat(c.M), c.canvas, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
    for (const cv::Rect& crop : c.crops) {
        const cv::Mat got = warp_crop(src, c.M, c.canvas, crop);
        const auto diff = first_difference(got, full(crop));
        EXPECT_FALSE(diff) << c.name << " crop " << crop << ": first difference at " << diff.value_or(cv::Point());
    }
}

const std::vector<WarpCase>& warp_cases() {
    // The lambda runs once, and the static keeps the vector alive for ValuesIn and the name
    // generator.
    static const std::vector<WarpCase> cases = [] {
        std::vector<WarpCase> v;
        const cv::Size src(300, 400), canvas(800, 800);
        // The crops cover the whole canvas and odd offsets and sizes. They include a two-column
        // strip, a 64x16 box at (64, 16), the single last pixel, and strips touching the right and
        // bottom edges.
        const std::vector<cv::Rect> crops = {{0, 0, 800, 800},   {37, 91, 300, 400}, {300, 250, 211, 377},
                                             {63, 15, 2, 700},   {64, 16, 64, 16},   {799, 799, 1, 1},
                                             {500, 0, 300, 120}, {1, 700, 799, 100}};
        // Angles include exact zero and near-zero values, where the matrix is almost but not quite
        // the identity. The .5 shifts land samples halfway between source pixels.
        for (double angle : {0.0, 1e-9, -1e-5, 0.3, -2.75, 7.0, 30.0, -45.0, 45.0, 90.0})
            v.push_back(
                {"rotation " + cv::format("%g", angle), src, rotation({150, 200}, angle, 200.5, 150.5), canvas, crops});
        v.push_back({"translation by halves", src, rotation({0, 0}, 0, 123.5, -40.5), canvas, crops});
        v.push_back(
            {"scaled and sheared", src, cv::Matx33d(1.37, 0.21, 10.25, -0.13, 0.91, 33.5, 0, 0, 1), canvas, crops});
        v.push_back(
            {"true perspective", src, cv::Matx33d(0.9, 0.1, 40, -0.05, 1.1, 20, 2e-4, -1e-4, 1), canvas, crops});
        // Source positions beyond a short, and beyond an int once in fixed point: saturated, all white.
        v.push_back({"far shift", src, rotation({150, 200}, 0.3, 4e4, -5e4), canvas, crops});
        // At 1e11, fixed-point positions overflow an int, and the expected output is all white.
        v.push_back({"shift beyond int", src, rotation({150, 200}, -12.0, 1e11, -1e11), canvas, crops});
        // Every source position overflows: all white, whatever the rounding of the overflow.
        v.push_back({"degenerate perspective", src, cv::Matx33d(1, 0, 0, 0, 1, 0, 0, 0, 1e308), canvas, crops});
        // Canvases under 16 rows or 64 columns change the block shape.
        v.push_back(
            {"short canvas", {50, 20}, rotation({25, 10}, 3.0, 5.5, 0), {300, 7}, {{0, 0, 300, 7}, {70, 2, 90, 4}}});
        v.push_back(
            {"narrow canvas", {20, 50}, rotation({10, 25}, -4.0, 0, 5.5), {9, 300}, {{0, 0, 9, 300}, {3, 40, 5, 200}}});
        // A 3x3 source on a 5x5 canvas.
        v.push_back({"tiny canvas", {3, 3}, rotation({1, 1}, 20.0, 0.5, 0.5), {5, 5}, {{0, 0, 5, 5}, {2, 1, 3, 3}}});
        return v;
    }();
    return cases;
}

class WarpCropTest : public ::testing::TestWithParam<WarpCase> {};

TEST_P(WarpCropTest, MatchesWholeCanvasWarp) {
    // The fixed seed makes the noise, and so any failure, reproducible.
    cv::RNG rng(0xc0ffee);
    expect_same_as_opencv(GetParam(), CV_8UC3, rng);
}

INSTANTIATE_TEST_SUITE_P(Transforms, WarpCropTest, ::testing::ValuesIn(warp_cases()),
                         [](const ::testing::TestParamInfo<WarpCase>& info) {
                             std::string name;
                             for (char ch : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(WarpCrop, RandomTransformsAndCrops) {
    cv::RNG rng(424242);
    for (int i = 0; i < 40; ++i) {
        // uniform excludes its upper bound, so each side is 1..399.
        const cv::Size src(rng.uniform(1, 400), rng.uniform(1, 400));
        // The square canvas is at least twice the larger source side, plus 0..49.
        const int side = 2 * std::max(src.width, src.height) + rng.uniform(0, 50);
        // Every fourth case shrinks the angle by 1e-6 to near zero.
        const double angle = rng.uniform(-45.0, 45.0) * (i % 4 == 0 ? 1e-6 : 1.0);
        // Odd i adds a half-pixel x shift, and multiples of 3 add a half-pixel y shift. The shifts
        // range from -20 up to side - 1.
        const double dx = rng.uniform(-20, side) + 0.5 * (i % 2), dy = rng.uniform(-20, side) + 0.5 * (i % 3 == 0);
        cv::Matx33d M = rotation({src.width / 2.0f, src.height / 2.0f}, angle, dx, dy);
        if (i % 4 == 1) {  // a perspective row: the per-pixel division makes rounding slips far likelier
            M(2, 0) = rng.uniform(-1e-3, 1e-3);
            M(2, 1) = rng.uniform(-1e-3, 1e-3);
        }
        const int x = rng.uniform(0, side), y = rng.uniform(0, side);
        // The exclusive bound side - x + 1 keeps x + width within the canvas and allows a zero
        // width or height.
        const cv::Rect crop(x, y, rng.uniform(0, side - x + 1), rng.uniform(0, side - y + 1));
        expect_same_as_opencv({"random #" + std::to_string(i), src, M, {side, side}, {crop}}, CV_8UC3, rng);
    }
}

// The matrix exactly as card straightening builds it: rotation about the region's centre, d added to both
// translation terms, canvas 2 max(W, H) square, crop box from the moved corners of the card's rectangle.
TEST(WarpCrop, CardStraighteningOfALargePage) {
    cv::RNG rng(5);
    const int W = 2550, H = 3300;  // a letter page at 300 dpi
    // The region is a (W-50)x(H-50) window at offset (50, 50), so its rows are not contiguous.
    const cv::Mat region = noise({W, H}, CV_8UC3, rng)(cv::Rect(50, 50, W - 50, H - 50));
    // side = 6600 and d = 3300 - 2550 = 750.
    const int side = 2 * std::max(W, H), d = H - W;
    // Unsigned integer division gives the centre (1250, 1625).
    const cv::Point2f centre(static_cast<float>((W - 50u) / 2u), static_cast<float>((H - 50u) / 2u));
    cv::Mat full;
    for (const cv::RotatedRect card : {cv::RotatedRect({700.5f, 900.f}, {750.f, 1050.f}, -3.25f),
                                       cv::RotatedRect({1800.f, 2500.25f}, {1050.f, 750.f}, 88.5f),
                                       cv::RotatedRect({1250.f, 1600.f}, {744.f, 1039.f}, 0.f)}) {
        const cv::Matx33d M = rotation(centre, card.angle, d, d);
        cv::Point2f q[4];
        card.points(q);
        std::vector<cv::Point2f> corners(q, q + 4), moved;
        // cv::transform applies the top two rows of M to the card's corners. M has no perspective
        // row here.
        cv::transform(corners, moved, cv::Matx23d(M.val));
        auto round = [](float v) { return cvRound(v); };
        // The box origin is the moved corner 1. Its width and height are the differences between
        // moved corners 3 and 0 and between corners 2 and 0, made non-negative with abs.
        const cv::Rect crop(std::abs(round(moved[1].x)), std::abs(round(moved[1].y)),
                            std::abs(round(moved[3].x) - round(moved[0].x)),
                            std::abs(round(moved[2].y) - round(moved[0].y)));
        cv::warpPerspective(region, full, cv::Mat(M), {side, side}, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            cv::Scalar::all(255));
        const auto diff = first_difference(warp_crop(region, M, {side, side}, crop), full(crop));
        EXPECT_FALSE(diff) << "card at angle " << card.angle << " crop " << crop;
    }
}

TEST(WarpCrop, KeepsTheSourceType) {
    cv::RNG rng(9);
    const WarpCase c{"", {120, 90}, rotation({60, 45}, 11.0, 40.5, 30), {260, 260}, {{10, 20, 200, 150}}};
    // The same case is run with one- and four-channel sources, so channel count is not fixed at
    // three.
    for (int type : {CV_8UC1, CV_8UC4}) expect_same_as_opencv(c, type, rng);
}

TEST(WarpCrop, ReadsARegionOfInterest) {
    cv::RNG rng(13);
    const cv::Mat page = noise({500, 400}, CV_8UC3, rng);
    // page has 500 columns, so region's step is wider than its own 450 columns, and warp_crop must
    // honour the step.
    const cv::Mat region = page(cv::Rect(50, 50, 450, 350));
    const cv::Matx33d M = rotation({225, 175}, -6.5, 50, 50);
    const cv::Rect crop(20, 30, 400, 300);
    EXPECT_FALSE(first_difference(warp_crop(region, M, {900, 900}, crop), opencv_crop(region, M, {900, 900}, crop)));
}

TEST(WarpCrop, WritesIntoARegionAndLeavesTheRestAlone) {
    cv::RNG rng(17);
    const cv::Mat src = noise({300, 400}, CV_8UC3, rng);
    const cv::Matx33d M = rotation({150, 200}, 4.25, 200.5, 150);
    const cv::Rect crop(180, 120, 310, 420);
    // The frame is 20 px larger on each side and filled with the sentinel (7, 8, 9).
    cv::Mat frame(crop.height + 40, crop.width + 40, CV_8UC3, cv::Scalar(7, 8, 9));
    // inside shares frame's memory, so warp_crop_into writes straight into the frame.
    cv::Mat inside = frame(cv::Rect(20, 20, crop.width, crop.height));
    warp_crop_into(src, M, {800, 800}, crop, inside);
    EXPECT_FALSE(first_difference(inside, opencv_crop(src, M, {800, 800}, crop)));
    // Resetting the written window to the sentinel must leave the whole frame uniform, which
    // proves no byte outside the window changed.
    cv::Mat untouched = frame.clone();
    untouched(cv::Rect(20, 20, crop.width, crop.height)).setTo(cv::Scalar(7, 8, 9));
    EXPECT_EQ(cv::norm(untouched, cv::Mat(frame.size(), CV_8UC3, cv::Scalar(7, 8, 9)), cv::NORM_INF), 0);
    // A destination one column wider than the crop must be refused with cv::Exception.
    cv::Mat wrong(crop.height, crop.width + 1, CV_8UC3);
    EXPECT_THROW(warp_crop_into(src, M, {800, 800}, crop, wrong), cv::Exception);
}

TEST(WarpCrop, CropBoxOutsideTheCanvasThrowsAndEmptyBoxGivesNothing) {
    const cv::Mat src(40, 30, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Matx33d M = rotation({15, 20}, 5, 0, 0);
    // These boxes fail in turn for negative x, negative y, x + width past 100, y + height past
    // 100, negative width, and x = 101 lying beyond the canvas even at zero width.
    for (const cv::Rect& bad : {cv::Rect(-1, 0, 10, 10), cv::Rect(0, -1, 10, 10), cv::Rect(95, 0, 10, 10),
                                cv::Rect(0, 91, 10, 10), cv::Rect(0, 0, -3, 10), cv::Rect(101, 0, 0, 5)})
        EXPECT_THROW(warp_crop(src, M, {100, 100}, bad), cv::Exception) << bad;
    // Zero-width or zero-height boxes are allowed, including (100, 100, 0, 0) at the far corner.
    // They give an empty matrix that still has the source type.
    for (const cv::Rect& empty : {cv::Rect(10, 10, 0, 20), cv::Rect(10, 10, 20, 0), cv::Rect(100, 100, 0, 0)}) {
        const cv::Mat got = warp_crop(src, M, {100, 100}, empty);
        EXPECT_TRUE(got.empty()) << empty;
        EXPECT_EQ(got.type(), CV_8UC3) << empty;
    }
}

}  // namespace
}  // namespace kartello::core
