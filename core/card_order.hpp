#pragma once
// Reading order of the detected cards: rows of two, top to bottom, each row left to right.
#include <vector>

#include <opencv2/core.hpp>

namespace kartello::core {

// Stable sort by centre y, then each consecutive pair put left to right (equal x keeps the order).
void order_cards(std::vector<cv::RotatedRect>& rects);

}  // namespace kartello::core
