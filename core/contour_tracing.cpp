#include "core/contour_tracing.hpp"

#include <cstddef>
#include <cstdint>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

namespace kartello::core {

void trace_external_contours(const cv::Mat& image, cv::Point offset, cv::Mat& framed,
                             std::vector<std::vector<cv::Point>>& contours) {
    contours.clear();
    const cv::Size size(image.cols + 2, image.rows + 2);
    // A copy under the allocator's mmap threshold (8 MB, fixed by get_cards_2) is served again from the
    // heap without fresh pages, so it is not held between calls.
    cv::Mat transient;
    cv::Mat& buffer = static_cast<std::int64_t>(size.width) * size.height >= (8 << 20) ? framed : transient;
    if (buffer.rows < size.height || buffer.cols < size.width) buffer.create(size, CV_8UC1);
    cv::Mat copy = buffer(cv::Rect(0, 0, size.width, size.height));
    cv::copyMakeBorder(image, copy, 1, 1, 1, 1, cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, cv::Scalar(0));
    cv::MemStorage storage(cvCreateMemStorage());
    CvMat c_image = cvMat(copy);
    CvSeq* first = nullptr;
    // The frame is already zero, so the border fill of the C entry point changes nothing.
    cvFindContours(&c_image, storage, &first, sizeof(CvContour), CV_RETR_EXTERNAL, CV_CHAIN_APPROX_SIMPLE,
                   cvPoint(offset.x - 1, offset.y - 1));
    if (first == nullptr) return;
    const cv::Seq<CvSeq*> all(cvTreeToNodeSeq(first, sizeof(CvSeq), storage));
    contours.resize(all.size());
    cv::SeqIterator<CvSeq*> it = all.begin();
    for (std::size_t i = 0; i < contours.size(); ++i, ++it) {
        const CvSeq* c = *it;
        contours[i].resize(static_cast<std::size_t>(c->total));
        if (c->total > 0) cvCvtSeqToArray(c, contours[i].data());
    }
}

}  // namespace kartello::core
