#pragma once
// Finding the cards on a blurred grey page: the card mask chosen by the background, the closing
// that joins each card into one blob, and the contour rules that accept blobs as cards.
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace kartello::core {

struct AreaLimits {
    double min_area = 0;
    double max_area = 0;
};

// Limits taken from the whole page size W x H.
AreaLimits area_limits(std::uint32_t width, std::uint32_t height);

// A threshold call that makes the card mask: card pixels 255, background 0.
struct MaskRule {
    double threshold = 0;
    int type = 0;  // cv::THRESH_BINARY or cv::THRESH_BINARY_INV
};

// Bright backgrounds (probe >= 160) have one fixed rule; a dark background's threshold is 140 - k.
bool is_dark_background(int probe);
MaskRule mask_rule(int probe, double k);

// Morphological closing with the 8x8 rectangle, `iterations` times, without moving the mask.
void close_card_mask(const cv::Mat& mask, cv::Mat& closed, int iterations);

// The outcome of one attempt: accepted rectangles in acceptance order, with the smallest and
// largest accepted contour area.
struct Acceptance {
    std::vector<cv::RotatedRect> rects;
    double smallest = 0;
    double largest = 0;
    // Detection is complete when the accepted cards are of similar size.
    bool settled() const { return !rects.empty() && smallest * 1.8 > largest; }
};

Acceptance accept_contours(const std::vector<std::vector<cv::Point>>& contours, const AreaLimits& limits);

// Runs the detection passes on the colour page (8-bit BGR) whose probe value is `probe` and returns
// the rectangles of the attempt that settled, or of the very last attempt. Positions are in
// `region` coordinates.
std::vector<cv::RotatedRect> detect_cards(const cv::Mat& page, int probe, const cv::Rect& region,
                                          const AreaLimits& limits);

}  // namespace kartello::core
