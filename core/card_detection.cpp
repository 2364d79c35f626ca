#include "core/card_detection.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "core/binary_morphology.hpp"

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

// Closings with 10 down to 3 iterations until the accepted cards are of similar size.
PassResult run_pass(const cv::Mat& mask, const cv::Rect& region, const AreaLimits& limits, cv::Mat& closed) {
    PassResult result;
    std::vector<std::vector<cv::Point>> contours;
    for (int n = 10; n >= 3; --n) {
        close_card_mask(mask, closed, n);
        contours.clear();
        cv::findContours(closed(region), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
        Acceptance acceptance = accept_contours(contours, limits);
        result.settled = acceptance.settled();
        result.last = std::move(acceptance.rects);
        if (result.settled) break;
    }
    return result;
}

std::array<std::uint64_t, 256> histogram(const cv::Mat& grey) {
    std::array<std::uint64_t, 256> counts{};
    for (int y = 0; y < grey.rows; ++y) {
        const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < grey.cols; ++x) ++counts[row[x]];
    }
    return counts;
}

}  // namespace

std::vector<cv::RotatedRect> detect_cards(cv::Mat blurred, int probe, const cv::Rect& region,
                                          const AreaLimits& limits) {
    cv::Mat mask;
    cv::Mat closed;
    if (!is_dark_background(probe)) {
        // Every pass on a bright background repeats the first exactly, so one pass decides.
        const MaskRule rule = mask_rule(probe, 20);
        cv::threshold(blurred, mask, rule.threshold, 255, rule.type);
        blurred.release();
        if (closed_mask_is_empty(mask)) return {};  // an empty mask closes to nothing
        return run_pass(mask, region, limits, closed).last;
    }

    // On a dark background each pass lowers the threshold by 10. The histogram tells which passes
    // see an empty mask (no contours at all) or the same mask as the pass before (same outcome),
    // so only passes with a new, non-empty mask are run.
    const std::array<std::uint64_t, 256> counts = histogram(blurred);
    auto count_above = [&](int from_exclusive, int to_inclusive) {
        std::uint64_t total = 0;
        for (int v = std::max(from_exclusive + 1, 0); v <= std::min(to_inclusive, 255); ++v) total += counts[v];
        return total;
    };
    std::vector<cv::RotatedRect> last;
    bool have_pass = false;
    for (double k = 20;; k += 10) {
        const MaskRule rule = mask_rule(probe, k);
        const int t = static_cast<int>(rule.threshold);
        if (count_above(t, 255) == 0) {
            last.clear();
            have_pass = false;
        } else if (!have_pass || count_above(t, t + 10) != 0) {
            cv::threshold(blurred, mask, rule.threshold, 255, rule.type);
            PassResult pass = run_pass(mask, region, limits, closed);
            if (pass.settled) return pass.last;
            last = std::move(pass.last);
            have_pass = true;
        }
        if (k > 110) break;
    }
    return last;
}

}  // namespace kartello::core
