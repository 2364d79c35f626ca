#include "core/card_detection.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "core/binary_morphology.hpp"
#include "core/card_filters.hpp"

namespace kartello::core {

AreaLimits area_limits(std::uint32_t width, std::uint32_t height) {
    const double page = static_cast<double>(width) * static_cast<double>(height);
    return {0.01 * page, 0.2 * page};
}

bool is_dark_background(int probe) { return probe <= 159; }

MaskRule mask_rule(int probe, double k) {
    if (probe >= 251) return {230, cv::THRESH_BINARY_INV};
    if (probe >= 201) return {200, cv::THRESH_BINARY_INV};
    if (probe >= 160) return {120, cv::THRESH_BINARY_INV};
    return {140 - k, cv::THRESH_BINARY};
}

void close_card_mask(const cv::Mat& mask, cv::Mat& closed, int iterations) {
    // morphologyEx(MORPH_CLOSE) would dilate and erode with the same off-centre anchor (4,4) of
    // the even-sized kernel and drift the mask one pixel right and down per iteration; eroding
    // with the reflected anchor (3,3) keeps the blobs where the cards are.
    close_binary_mask(mask, closed, iterations);
}

Acceptance accept_contours(const std::vector<std::vector<cv::Point>>& contours, const AreaLimits& limits) {
    Acceptance result;
    result.smallest = std::numeric_limits<double>::infinity();
    result.largest = -std::numeric_limits<double>::infinity();
    for (const auto& contour : contours) {
        const double area = cv::contourArea(contour, false);
        if (area < limits.min_area) continue;
        const cv::RotatedRect rect = cv::minAreaRect(contour);
        // The first blob big enough is taken as it is; later ones must look like cards.
        if (!result.rects.empty()) {
            if (area > limits.max_area) continue;
            const cv::Rect box = rect.boundingRect();
            const std::int32_t bw = box.width;
            const std::int32_t bh = box.height;
            const auto box_area =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(bw) * static_cast<std::uint32_t>(bh));
            if (box_area < 50000) continue;
            if (bw > bh && bw > static_cast<std::int32_t>(static_cast<float>(bh) * 2.5f)) continue;
            if (bh > bw && bh > static_cast<std::int32_t>(static_cast<float>(bw) * 2.5f)) continue;
        }
        result.rects.push_back(rect);
        result.smallest = std::min(result.smallest, area);
        result.largest = std::max(result.largest, area);
    }
    return result;
}

namespace {

struct PassResult {
    std::vector<cv::RotatedRect> last;  // the lists of the pass's last attempt
    bool settled = false;
};

// findContours of the detection region, run only over the box that holds its set pixels: outside
// it there is nothing to trace, and the scan meets the contours in the same order.
void find_card_contours(const cv::Mat& closed, const cv::Rect& region, std::vector<std::vector<cv::Point>>& contours) {
    contours.clear();
    const cv::Mat area = closed(region);
    const cv::Rect bounds = nonzero_bounds(area);
    if (bounds.empty()) return;
    cv::findContours(area(bounds), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, bounds.tl());
}

// Closings with 10 down to 3 iterations until the accepted cards are of similar size. `work` holds
// the mask on entry when `mask_ready`; each attempt closes it in place and makes it afresh.
PassResult run_pass(const cv::Mat& blurred, const MaskRule& rule, cv::Mat& work, bool mask_ready,
                    const cv::Rect& region, const AreaLimits& limits) {
    PassResult result;
    std::vector<std::vector<cv::Point>> contours;
    for (int n = 10; n >= 3; --n) {
        if (!mask_ready) threshold_page(blurred, work, rule.threshold, rule.type);
        mask_ready = false;
        close_card_mask(work, work, n);
        find_card_contours(work, region, contours);
        Acceptance acceptance = accept_contours(contours, limits);
        result.settled = acceptance.settled();
        result.last = std::move(acceptance.rects);
        if (result.settled) break;
    }
    return result;
}

}  // namespace

std::vector<cv::RotatedRect> detect_cards(cv::Mat blurred, cv::Mat work, int probe, const cv::Rect& region,
                                          const AreaLimits& limits) {
    if (!is_dark_background(probe)) {
        // Every pass on a bright background repeats the first exactly, so one pass decides.
        const MaskRule rule = mask_rule(probe, 20);
        threshold_page(blurred, work, rule.threshold, rule.type);
        if (closed_mask_is_empty(work)) return {};  // an empty mask closes to nothing
        return run_pass(blurred, rule, work, true, region, limits).last;
    }

    // On a dark background each pass lowers the threshold by 10. The histogram tells which passes
    // see an empty mask (no contours at all) or the same mask as the pass before (same outcome),
    // so only passes with a new, non-empty mask are run.
    const std::array<std::uint64_t, 256> counts = grey_histogram(blurred);
    auto count_in = [&](int above, int up_to) {
        std::uint64_t total = 0;
        for (int v = std::max(above + 1, 0); v <= std::min(up_to, 255); ++v) total += counts[v];
        return total;
    };
    std::vector<cv::RotatedRect> last;
    bool have_pass = false;
    for (double k = 20;; k += 10) {
        const MaskRule rule = mask_rule(probe, k);
        const int t = static_cast<int>(rule.threshold);
        if (count_in(t, 255) == 0) {
            last.clear();
            have_pass = false;
        } else if (!have_pass || count_in(t, t + 10) != 0) {
            PassResult pass = run_pass(blurred, rule, work, false, region, limits);
            if (pass.settled) return pass.last;
            last = std::move(pass.last);
            have_pass = true;
        }
        if (k > 110) break;
    }
    return last;
}

}  // namespace kartello::core
