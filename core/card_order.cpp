/*
 * Sorts detected card rectangles by centre height, then swaps each successive pair so that the
 * left one comes first, giving rows of two.
 */
#include "core/card_order.hpp"

#include <algorithm>
#include <utility>

namespace kartello::core {

void order_cards(std::vector<cv::RotatedRect>& rects) {
    std::stable_sort(rects.begin(), rects.end(),
                     [](const cv::RotatedRect& a, const cv::RotatedRect& b) { return a.center.y < b.center.y; });
    for (std::size_t i = 0; i + 1 < rects.size(); i += 2) {
        if (rects[i + 1].center.x < rects[i].center.x) std::swap(rects[i], rects[i + 1]);
    }
}

}  // namespace kartello::core
