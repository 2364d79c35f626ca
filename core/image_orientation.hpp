#pragma once
// Orientation rule: every position on a picture (the finders' records, the crop editor's rectangle, crop_image's
// x and y) is measured on the picture as it is shown, that is with the Orientation tag of a JPEG file's Exif
// data applied, as the window's web view shows it. Every decode that hands out pixels goes through
// `apply_orientation`, so the finders, the edit commands and the small copies all see the same upright picture.
// Only JPEG files carry the tag here; other formats are taken as stored. A page whose data is damaged part-way
// is turned as well; the part decoded from intact data is turned with it (`orient_rect`).
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

namespace kartello::core {

// The Exif Orientation (1 to 8) of JPEG data; 1 when there is none or it cannot be read.
int jpeg_orientation(const std::uint8_t* data, std::size_t size);

// `stored` turned and mirrored as `orientation` asks, so that it shows upright (1 leaves it as it is).
cv::Mat apply_orientation(const cv::Mat& stored, int orientation);

// Where the rectangle `part` of a picture of size `stored` lies once `apply_orientation` has turned it.
cv::Rect orient_rect(const cv::Rect& part, cv::Size stored, int orientation);

}  // namespace kartello::core
