#pragma once
// Whole-page filters of card detection, spread over the cores in bands of rows. Each gives exactly
// the pixels of the single OpenCV call it stands for.
#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace kartello::core {

// GaussianBlur(cvtColor(page, COLOR_BGR2GRAY), 5x5, 0, 0, BORDER_DEFAULT) of an 8-bit BGR page,
// made band by band without a whole grey page. With `threshold`, what threshold(blurred, out,
// threshold->value, 255, threshold->type) gives instead, without a whole blurred page either.
struct PageThreshold {
    double value = 0;
    int type = 0;
};
void blurred_grey(const cv::Mat& page, cv::Mat& out, const PageThreshold* threshold = nullptr);

// threshold(src, dst, thresh, 255, type); `dst` may be `src`.
void threshold_page(const cv::Mat& src, cv::Mat& dst, double thresh, int type);

// The smallest rectangle holding every non-zero pixel of an 8-bit mask (empty when there is none).
cv::Rect nonzero_bounds(const cv::Mat& mask);

// Splits the set pixels of a mask into groups whose boxes lie at least `gap` empty rows or columns
// apart, cutting along empty bands as long as one is found. Each box is tight around its pixels.
std::vector<cv::Rect> separate_pieces(const cv::Mat& mask, int gap);

// rotate(src, dst, ROTATE_90_CLOCKWISE) for an 8-bit three-channel image, in cache-sized bands.
void rotate_clockwise(const cv::Mat& src, cv::Mat& dst);

// Count of each grey level.
std::array<std::uint64_t, 256> grey_histogram(const cv::Mat& grey);

}  // namespace kartello::core
