#include "core/crop_warp.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // The inverse's last row is exactly (0, 0, 1): every W is then 1 and INTER_TAB_SIZE / W exactly 32.
    bool affine;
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
        int x1 = from;
        if (w.affine) {
            // W0 + M[6] * x1 is 1 + 0 = 1 and INTER_TAB_SIZE / 1 is 32, so the products below are those
            // of the general loop, multiplied by the same 32.
            constexpr double kScale = cv::INTER_TAB_SIZE;
#if defined(__SSE2__)
            const __m128d m0 = _mm_set1_pd(M[0]), m3 = _mm_set1_pd(M[3]);
            const __m128d x0v = _mm_set1_pd(X0), y0v = _mm_set1_pd(Y0), scale = _mm_set1_pd(kScale);
            const __m128d lo = _mm_set1_pd(static_cast<double>(INT_MIN));
            const __m128d hi = _mm_set1_pd(static_cast<double>(INT_MAX));
            const __m128i mask = _mm_set1_epi32(cv::INTER_TAB_SIZE - 1);
            const __m128i two = _mm_set1_epi32(2);
            __m128i xi = _mm_setr_epi32(x1, x1 + 1, 0, 0);
            // std::min(hi, v) is (v < hi ? v : hi), which is what minpd(v, hi) gives, NaN included; the
            // same holds for std::max(lo, v) and maxpd(v, lo). cvtpd rounds to nearest even as cvRound.
            auto fixed = [&](__m128d base, __m128d m, __m128d xd) {
                __m128d v = _mm_mul_pd(_mm_add_pd(base, _mm_mul_pd(m, xd)), scale);
                v = _mm_max_pd(_mm_min_pd(v, hi), lo);
                return _mm_cvtpd_epi32(v);  // two ints in the low half
            };
            for (; x1 + 4 <= to; x1 += 4) {
                const __m128d xa = _mm_cvtepi32_pd(xi);
                xi = _mm_add_epi32(xi, two);
                const __m128d xb2 = _mm_cvtepi32_pd(xi);
                xi = _mm_add_epi32(xi, two);
                const __m128i X = _mm_unpacklo_epi64(fixed(x0v, m0, xa), fixed(x0v, m0, xb2));
                const __m128i Y = _mm_unpacklo_epi64(fixed(y0v, m3, xa), fixed(y0v, m3, xb2));
                const __m128i sx = _mm_srai_epi32(X, cv::INTER_BITS), sy = _mm_srai_epi32(Y, cv::INTER_BITS);
                // packs saturates each to a short as saturate_cast<short> does.
                const __m128i px = _mm_packs_epi32(sx, sx), py = _mm_packs_epi32(sy, sy);
                const __m128i pairs = _mm_unpacklo_epi16(px, py);
                const __m128i a =
                    _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(Y, mask), cv::INTER_BITS), _mm_and_si128(X, mask));
                const int i = xb + x1 - x_begin;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(xy + i), pairs);
                const __m128i a16 = _mm_packs_epi32(a, a);  // values below 1024
                _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha + i), a16);
            }
#endif
            for (; x1 < to; ++x1) {
                const int X = cv::saturate_cast<int>(clamp_to_int((X0 + M[0] * x1) * kScale));
                const int Y = cv::saturate_cast<int>(clamp_to_int((Y0 + M[3] * x1) * kScale));
                const int i = xb + x1 - x_begin;
                xy[i] = cv::Vec2s(cv::saturate_cast<short>(X >> cv::INTER_BITS),
                                  cv::saturate_cast<short>(Y >> cv::INTER_BITS));
                alpha[i] = static_cast<std::uint16_t>((Y & (cv::INTER_TAB_SIZE - 1)) * cv::INTER_TAB_SIZE +
                                                      (X & (cv::INTER_TAB_SIZE - 1)));
            }
            continue;
        }
        for (; x1 < to; ++x1) {
            double W = W0 + M[6] * x1;
            W = W ? static_cast<double>(cv::INTER_TAB_SIZE) / W : 0;
            // OpenCV's SSE4.1 lanes do the same operations in the same order. They differ only for a NaN
            // (degenerate matrix), which they send to INT_MIN instead of INT_MAX: both far outside any source.
            const int X = cv::saturate_cast<int>(clamp_to_int((X0 + M[0] * x1) * W));
            const int Y = cv::saturate_cast<int>(clamp_to_int((Y0 + M[3] * x1) * W));
            const int i = xb + x1 - x_begin;
            xy[i] =
                cv::Vec2s(cv::saturate_cast<short>(X >> cv::INTER_BITS), cv::saturate_cast<short>(Y >> cv::INTER_BITS));
            alpha[i] = static_cast<std::uint16_t>((Y & (cv::INTER_TAB_SIZE - 1)) * cv::INTER_TAB_SIZE +
                                                  (X & (cv::INTER_TAB_SIZE - 1)));
        }
    }
}

}  // namespace

cv::Mat warp_crop(const cv::Mat& src, const cv::Matx33d& M, cv::Size canvas_size, cv::Rect crop) {
    CV_Assert(!src.empty() && canvas_size.width > 0 && canvas_size.height > 0);
    CV_Assert(0 <= crop.x && 0 <= crop.width && std::int64_t{crop.x} + crop.width <= canvas_size.width && 0 <= crop.y &&
              0 <= crop.height && std::int64_t{crop.y} + crop.height <= canvas_size.height);
    if (crop.empty()) return cv::Mat(0, 0, src.type());  // what an empty region of the canvas is
    cv::Mat out(crop.size(), src.type());
    warp_crop_into(src, M, canvas_size, crop, out);
    return out;
}

void warp_crop_into(const cv::Mat& src, const cv::Matx33d& M, cv::Size canvas_size, cv::Rect crop, cv::Mat& out) {
    CV_Assert(!src.empty() && canvas_size.width > 0 && canvas_size.height > 0);
    CV_Assert(0 <= crop.x && 0 <= crop.width && std::int64_t{crop.x} + crop.width <= canvas_size.width && 0 <= crop.y &&
              0 <= crop.height && std::int64_t{crop.y} + crop.height <= canvas_size.height);
    CV_Assert(out.size() == crop.size() && out.type() == src.type());
    if (crop.empty()) return;

    InverseWarp w{};
    cv::Mat inverse(3, 3, CV_64F, w.m);
    std::copy(M.val, M.val + 9, w.m);
    cv::invert(inverse, inverse);  // the same call, with the same default method, that warpPerspective makes
    w.affine = w.m[6] == 0 && w.m[7] == 0 && w.m[8] == 1;
    w.canvas_width = canvas_size.width;
    const int block_rows = std::min(kBlockRows, canvas_size.height);
    w.block_width = std::min(kBlockArea / block_rows, canvas_size.width);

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
}

}  // namespace kartello::core
