#pragma once
// The straightening warp of one card, computed only where its crop box lies.
#include <opencv2/core.hpp>

namespace kartello::core {

// Returns exactly the pixels that
//   warpPerspective(src, canvas, M, canvas_size, INTER_LINEAR, BORDER_CONSTANT, Scalar::all(255));
//   canvas(crop)
// would give, without making the canvas. `crop` must lie inside the canvas (cv::Exception otherwise, as the
// region of interest would throw); an empty crop gives an empty image. The source keeps its type.
cv::Mat warp_crop(const cv::Mat& src, const cv::Matx33d& M, cv::Size canvas_size, cv::Rect crop);

// The same pixels, written into `out` (of the crop's size and the source's type, possibly a region of a
// larger image) instead of a new image.
void warp_crop_into(const cv::Mat& src, const cv::Matx33d& M, cv::Size canvas_size, cv::Rect crop, cv::Mat& out);

}  // namespace kartello::core
