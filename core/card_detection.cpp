#include "core/card_detection.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "core/binary_morphology.hpp"
#include "core/card_filters.hpp"
#include "core/contour_tracing.hpp"
#include "core/side_thread.hpp"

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

// The closing of the whole mask, computed only over `crop` (which holds every set pixel of the mask
// with a margin of 8n + 1): a closing adds pixels at most 4n beyond the set ones and looks at most
// 4n further, so outside that margin the closed mask is empty and inside it nothing changes.
cv::Rect closing_crop(const cv::Rect& support, int iterations, cv::Size page) {
    const int reach = 8 * iterations + 1;
    const cv::Rect grown(support.x - reach, support.y - reach, support.width + 2 * reach, support.height + 2 * reach);
    return grown & cv::Rect(0, 0, page.width, page.height);
}

// findContours of the detection region of the closed mask (known over `crop` only), run over the
// part of it within 4n + 1 of the mask's set pixels, beyond which the closing sets nothing: outside
// that box there is nothing to trace, and the scan meets the contours in the same order. Points
// come out in region coordinates.
void find_card_contours(const cv::Mat& closed_crop, const cv::Rect& crop, const cv::Rect& support, int n,
                        const cv::Rect& region, cv::Mat& framed, std::vector<std::vector<cv::Point>>& contours) {
    contours.clear();
    const int reach = 4 * n + 1;
    const cv::Rect reached(support.x - reach, support.y - reach, support.width + 2 * reach, support.height + 2 * reach);
    const cv::Rect area = region & crop & reached;
    if (area.empty()) return;
    trace_external_contours(closed_crop(area - crop.tl()), area.tl() - region.tl(), framed, contours);
}

// The closed mask over `crop`. Groups of set pixels that lie far enough apart cannot meet in the
// closing (its dilation and erosion each reach 4n), so each group is closed over its own smaller
// crop and the results are merged.
void close_pieces(const cv::Mat& mask, const std::vector<cv::Rect>& pieces, int n, const cv::Rect& crop,
                  cv::Mat& closed_crop, cv::Mat& scratch) {
    if (pieces.size() == 1) {
        close_card_mask(mask(crop), closed_crop, n);
        return;
    }
    closed_crop.setTo(0);
    for (const cv::Rect& piece : pieces) {
        const cv::Rect own = closing_crop(piece, n, mask.size());
        if (scratch.rows < own.height || scratch.cols < own.width) scratch.create(own.size(), CV_8UC1);
        cv::Mat part = scratch(cv::Rect(0, 0, own.width, own.height));
        close_card_mask(mask(own), part, n);
        cv::Mat target = closed_crop(own - crop.tl());
        cv::bitwise_or(target, part, target);
    }
}

// Buffers of one attempt.
struct AttemptBuffers {
    cv::Mat closed;
    cv::Mat scratch;
    cv::Mat framed;
};

// One attempt: close the mask with n iterations, trace the blobs and apply the acceptance rules.
Acceptance run_attempt(const cv::Mat& mask, const std::vector<cv::Rect>& pieces, const cv::Rect& support, int n,
                       const cv::Rect& region, const AreaLimits& limits, AttemptBuffers& buffers) {
    const cv::Rect crop = closing_crop(support, n, mask.size());
    if (buffers.closed.rows < crop.height || buffers.closed.cols < crop.width)
        buffers.closed.create(crop.size(), CV_8UC1);
    cv::Mat closed_crop = buffers.closed(cv::Rect(0, 0, crop.width, crop.height));
    close_pieces(mask, pieces, n, crop, closed_crop, buffers.scratch);
    std::vector<std::vector<cv::Point>> contours;
    find_card_contours(closed_crop, crop, support, n, region, buffers.framed, contours);
    return accept_contours(contours, limits);
}

// Closings of the pass's mask with 10 down to 3 iterations until the accepted cards are of similar
// size. Attempts depend only on the mask and n, so once the first has not settled the rest run two
// at a time and are then looked at in order: the outcome is the one of running them one by one.
// With `speculate` (a pass that will likely not settle at once), the attempt with 9 iterations runs
// beside the first, over the whole support: closing the pieces apart gives the same closed mask.
PassResult run_pass(const cv::Mat& mask, AttemptBuffers& buffers, AttemptBuffers& spare, const cv::Rect& region,
                    const AreaLimits& limits, bool speculate) {
    PassResult result;
    const cv::Rect support = nonzero_bounds(mask);
    if (support.empty()) return result;  // an empty mask closes to nothing, whatever n is
    std::vector<cv::Rect> pieces;
    int n = 9;
    if (speculate) {
        Acceptance second;
        std::exception_ptr second_failure, pieces_failure;
        SideThread helper([&] {
            second_failure =
                capture_failure([&] { second = run_attempt(mask, {support}, support, 9, region, limits, spare); });
            pieces_failure = capture_failure([&] { pieces = separate_pieces(mask, 8 * 10 + 2); });
        });
        Acceptance first = run_attempt(mask, {support}, support, 10, region, limits, buffers);
        helper.join();
        result.settled = first.settled();
        result.last = std::move(first.rects);
        if (result.settled) return result;
        if (pieces_failure) std::rethrow_exception(pieces_failure);
        if (second_failure) std::rethrow_exception(second_failure);
        result.settled = second.settled();
        result.last = std::move(second.rects);
        if (result.settled) return result;
        n = 8;
    } else {
        Acceptance first = run_attempt(mask, {support}, support, 10, region, limits, buffers);
        result.settled = first.settled();
        result.last = std::move(first.rects);
        if (result.settled) return result;
        // Worth it only for a pass that goes on: pieces lying apart by more than the widest closing
        // (n = 10) can bridge are closed each over its own crop.
        pieces = separate_pieces(mask, 8 * 10 + 2);
    }
    for (; n >= 3; n -= 2) {
        Acceptance later;
        SideThread helper;
        if (n - 1 >= 3) helper.start([&] { later = run_attempt(mask, pieces, support, n - 1, region, limits, spare); });
        Acceptance now = run_attempt(mask, pieces, support, n, region, limits, buffers);
        helper.join();
        result.settled = now.settled();
        result.last = std::move(now.rects);
        if (result.settled) return result;
        if (n - 1 < 3) break;
        helper.rethrow_failure();
        result.settled = later.settled();
        result.last = std::move(later.rects);
        if (result.settled) return result;
    }
    return result;
}

}  // namespace

std::vector<cv::RotatedRect> detect_cards(const cv::Mat& page, int probe, const cv::Rect& region,
                                          const AreaLimits& limits) {
    AttemptBuffers buffers, spare;
    cv::Mat mask;
    if (!is_dark_background(probe)) {
        // Every pass on a bright background repeats the first exactly, so one pass decides; its
        // mask is made straight from the page.
        const MaskRule rule = mask_rule(probe, 20);
        const PageThreshold threshold{rule.threshold, rule.type};
        blurred_grey(page, mask, &threshold);
        return run_pass(mask, buffers, spare, region, limits, false).last;
    }

    // On a dark background each pass lowers the threshold by 10. Once the first pass has not
    // settled, the histogram tells which passes see an empty mask (no contours at all) or the same
    // mask as the pass before (same outcome), so only passes with a new, non-empty mask are run.
    cv::Mat blurred;
    blurred_grey(page, blurred);
    std::array<std::uint64_t, 256> counts{};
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
        if (k == 20) {
            threshold_page(blurred, mask, rule.threshold, rule.type);
            PassResult pass = run_pass(mask, buffers, spare, region, limits, false);
            if (pass.settled) return pass.last;
            last = std::move(pass.last);
            have_pass = true;
            counts = grey_histogram(blurred);
        } else if (count_in(t, 255) == 0) {
            last.clear();
            have_pass = false;
        } else if (!have_pass || count_in(t, t + 10) != 0) {
            // The first pass has not settled: later ones seldom settle at once either.
            threshold_page(blurred, mask, rule.threshold, rule.type);
            PassResult pass = run_pass(mask, buffers, spare, region, limits, true);
            if (pass.settled) return pass.last;
            last = std::move(pass.last);
            have_pass = true;
        }
        if (k > 110) break;
    }
    return last;
}

}  // namespace kartello::core
