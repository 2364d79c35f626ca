#include "core/crop_warp.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <opencv2/imgproc.hpp>

// The map has to be rounded exactly as OpenCV rounds its own, one operation at a time: a fused multiply-add
// would change the last bit of a coordinate and with it a pixel.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace kartello::core {
namespace {

// warpPerspective works through the canvas in blocks of at most 1024 pixels (16 rows of 64 on a large canvas)
// and starts the coordinate arithmetic afresh at the left edge of each block, so the block width decides the
// rounding of every pixel.
constexpr int kBlockArea = 32 * 32;
constexpr int kBlockRows = 16;
// Rows of the crop mapped and interpolated together: small enough that the maps stay in cache.
constexpr int kBandRows = 32;

struct InverseWarp {
    double m[9];
    int canvas_width;
    int block_width;
};

double clamp_to_int(double v) {
    return std::max(static_cast<double>(INT_MIN), std::min(static_cast<double>(INT_MAX), v));
}

// Fixed-point source position (INTER_BITS fraction bits) and interpolation table index for canvas pixels
// [x_begin, x_end) of canvas row y.
void map_row(const InverseWarp& w, int y, int x_begin, int x_end, cv::Vec2s* xy, std::uint16_t* alpha) {
    const double* M = w.m;
    for (int xb = x_begin / w.block_width * w.block_width; xb < x_end; xb += w.block_width) {
        const int bw = std::min(w.block_width, w.canvas_width - xb);
        const double X0 = M[0] * xb + M[1] * y + M[2];
        const double Y0 = M[3] * xb + M[4] * y + M[5];
        const double W0 = M[6] * xb + M[7] * y + M[8];
        const int from = std::max(x_begin, xb) - xb, to = std::min(x_end, xb + bw) - xb;
        for (int x1 = from; x1 < to; ++x1) {
            double W = W0 + M[6] * x1;
            W = W ? static_cast<double>(cv::INTER_TAB_SIZE) / W : 0;
            // OpenCV's SSE4.1 lanes do the same operations in the same order. They differ only for a NaN
            // (degenerate matrix), which they send to INT_MIN instead of INT_MAX: both far outside any source.
            const int X = cv::saturate_cast<int>(clamp_to_int((X0 + M[0] * x1) * W));
            const int Y = cv::saturate_cast<int>(clamp_to_int((Y0 + M[3] * x1) * W));
            const int i = xb + x1 - x_begin;
            xy[i] = cv::Vec2s(cv::saturate_cast<short>(X >> cv::INTER_BITS),
                              cv::saturate_cast<short>(Y >> cv::INTER_BITS));
            alpha[i] = static_cast<std::uint16_t>((Y & (cv::INTER_TAB_SIZE - 1)) * cv::INTER_TAB_SIZE +
                                                  (X & (cv::INTER_TAB_SIZE - 1)));
        }
    }
}

}  // namespace

cv::Mat warp_crop(const cv::Mat& src, const cv::Matx33d& M, cv::Size canvas_size, cv::Rect crop) {
    CV_Assert(!src.empty() && canvas_size.width > 0 && canvas_size.height > 0);
    CV_Assert(0 <= crop.x && 0 <= crop.width && std::int64_t{crop.x} + crop.width <= canvas_size.width &&
              0 <= crop.y && 0 <= crop.height && std::int64_t{crop.y} + crop.height <= canvas_size.height);
    if (crop.empty()) return cv::Mat(0, 0, src.type());  // what an empty region of the canvas is

    InverseWarp w{};
    cv::Mat inverse(3, 3, CV_64F, w.m);
    std::copy(M.val, M.val + 9, w.m);
    cv::invert(inverse, inverse);  // the same call, with the same default method, that warpPerspective makes
    w.canvas_width = canvas_size.width;
    const int block_rows = std::min(kBlockRows, canvas_size.height);
    w.block_width = std::min(kBlockArea / block_rows, canvas_size.width);

    cv::Mat out(crop.size(), src.type());
    const int bands = (crop.height + kBandRows - 1) / kBandRows;
    // remap gives each pixel from its map entry alone, so mapping the crop band by band changes nothing.
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        cv::Mat xy(kBandRows, crop.width, CV_16SC2), alpha(kBandRows, crop.width, CV_16UC1);
        for (int band = range.start; band < range.end; ++band) {
            const int first = band * kBandRows, rows = std::min(kBandRows, crop.height - first);
            for (int r = 0; r < rows; ++r)
                map_row(w, crop.y + first + r, crop.x, crop.x + crop.width, xy.ptr<cv::Vec2s>(r),
                        alpha.ptr<std::uint16_t>(r));
            cv::Mat part = out.rowRange(first, first + rows);
            cv::remap(src, part, xy.rowRange(0, rows), alpha.rowRange(0, rows), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar::all(255));
        }
    });
    return out;
}

}  // namespace kartello::core
