#pragma once
// Tracing the outer contours of a binary mask, on OpenCV's C interface so that a large framed copy of
// the mask can be kept between calls instead of made afresh for each.
#include <vector>

#include <opencv2/core.hpp>

namespace kartello::core {

// findContours(image, contours, RETR_EXTERNAL, CHAIN_APPROX_SIMPLE, offset), step for step as it is made
// (the image framed by a row and column of zeros all round, traced, the contours listed in tree order),
// with a large framed copy kept in `framed` for the next call rather than made afresh: on a large page a
// fresh copy costs more in page faults than its tracing.
void trace_external_contours(const cv::Mat& image, cv::Point offset, cv::Mat& framed,
                             std::vector<std::vector<cv::Point>>& contours);

}  // namespace kartello::core
