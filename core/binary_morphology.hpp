#pragma once
// Closing of a two-level mask by the 8 x 8 rectangle, as card detection uses it, computed on packed bits.
#include <opencv2/core.hpp>

namespace kartello::core {

// Writes into `closed` exactly what
//   dilate(mask, tmp, rect 8x8, anchor (4, 4), iterations, BORDER_CONSTANT, morphologyDefaultBorderValue());
//   erode(tmp, closed, rect 8x8, anchor (3, 3), iterations, BORDER_CONSTANT, morphologyDefaultBorderValue());
// gives for an 8-bit single-channel mask holding only 0 and 255. Eroding with the reflected anchor undoes the
// shift that the dilation brings, so the closed shapes stay where they were.
// Any non-zero pixel counts as set and the result holds only 0 and 255. Works on packed bits, 64 pixels to a
// word, with about log2 of the kernel side word operations per word, so 10 iterations cost hardly more than 3.
// `closed` may be `mask` itself. An empty mask gives an empty result; `iterations` 0 copies.
void close_binary_mask(const cv::Mat& mask, cv::Mat& closed, int iterations);

// True when closing `mask` (as above, any number of iterations) leaves no pixel set. A closing only adds
// pixels and adds none to a blank mask, so this is a scan of the mask: far cheaper than the closing itself.
bool closed_mask_is_empty(const cv::Mat& mask);

}  // namespace kartello::core
