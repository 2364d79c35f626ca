#pragma once
// The lid under the cards, as the precise finder sees it: its colour modelled over the page from the page's rim,
// and the masks of what is not lid on a small copy of the page, from which the cards are found.
#include <algorithm>
#include <cmath>
#include <iterator>

#include <opencv2/core.hpp>

namespace kartello::core {

// All positions are continuous: pixel (i, j) covers [i, i + 1) x [j, j + 1), its centre is (i + 0.5, j + 0.5).

// The lid's colour over the page: per channel a quadratic in the page position, so that uneven light, a vignette
// or a shadow across the lid is part of the background rather than of a card.
class LidModel {
public:
    static void basis(double u, double v, double* row) {
        const double x = 2 * u - 1, y = 2 * v - 1;
        row[0] = 1;
        row[1] = x;
        row[2] = y;
        row[3] = x * x;
        row[4] = x * y;
        row[5] = y * y;
    }

    void set(const double* coeff, int terms, const cv::Vec3f& lo, const cv::Vec3f& hi) {
        std::fill(std::begin(coeff_), std::end(coeff_), 0.0);
        std::copy(coeff, coeff + terms * 3, coeff_);
        lo_ = lo;
        hi_ = hi;
    }

    // The model along one row of the page (v fixed): per channel a + b x + c x^2, for x = 2u - 1.
    struct Row {
        double a[3], b[3], c[3];
        cv::Vec3f lo, hi;

        cv::Vec3f at(double u) const {
            const double x = 2 * u - 1;
            cv::Vec3f out;
            for (int k = 0; k < 3; ++k)
                out[k] = std::clamp(static_cast<float>(a[k] + x * (b[k] + x * c[k])), lo[k], hi[k]);
            return out;
        }
    };

    Row row(double v) const {
        const double y = 2 * v - 1;
        Row r{};
        for (int k = 0; k < 3; ++k) {
            r.a[k] = coeff_[k] + coeff_[6 + k] * y + coeff_[15 + k] * y * y;
            r.b[k] = coeff_[3 + k] + coeff_[12 + k] * y;
            r.c[k] = coeff_[9 + k];
        }
        r.lo = lo_;
        r.hi = hi_;
        return r;
    }

    cv::Vec3f at(double u, double v) const { return row(v).at(u); }

private:
    double coeff_[18] = {};  // term-major: six terms of three channels
    cv::Vec3f lo_, hi_;
};

inline float squared_distance(const cv::Vec3f& a, const cv::Vec3f& b) {
    const cv::Vec3f d = a - b;
    return d.dot(d);
}

inline float colour_distance(const cv::Vec3f& a, const cv::Vec3f& b) { return std::sqrt(squared_distance(a, b)); }

// The searched copy of the page, the lid model, how far a pixel may stray from it while still being lid, and the
// masks the cards are found on. Only 8-bit images are kept: distances and gradients are compared as they are made.
struct Search {
    cv::Mat small;  // BGR, 8-bit
    LidModel lid;
    float threshold = 0;    // distance above which a pixel is not lid
    float noise = 0;        // spread of the lid's distance
    cv::Mat strong;         // far from the lid
    cv::Mat weak;           // a little off the lid
    cv::Mat edges;          // a sharp grey edge
    cv::Mat line;           // thin dark lines, such as the paper edge of a white card on a white lid
    double fx = 1, fy = 1;  // page pixels per searched pixel
    // Component labels: one buffer for every labelling of the search, as fresh memory costs more than the labelling.
    cv::Mat labels;
};

// Adds to `strong` each component of `weak` that holds strong pixels, is at most `max_ratio` times their count
// and, when `reach` is above 0, lies within `reach` pixels of them: a frame, not the lid's shading next to a card.
// `labels` is scratch space.
void grow_into(cv::Mat& strong, const cv::Mat& weak, double max_ratio, int reach, cv::Mat& labels);

// The lid's colour from the page rim (robust to a card lying over an edge), then refined over every pixel that
// looks like lid, twice; last the masks that cards are found on.
Search model_lid(const cv::Mat& page);

}  // namespace kartello::core
