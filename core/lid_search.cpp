#include "core/lid_search.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace kartello::core {
namespace {

// The page is searched on a copy whose longer side is at most this long (about 75 dpi for a letter page): enough
// to find every card, while each outline is then fitted on the full page.
constexpr int kWorkLongSide = 900;
// A page longer than this (600 dpi and up) is searched finer: a card as light as the lid shows there only by a
// paper edge of a few page pixels, which a coarser copy averages away.
constexpr int kFineAboveLongSide = 4400;
constexpr int kFineWorkLongSide = 1200;
// A page whose half still has a longer side of this many pixels (a feeder page at 300 dpi) is searched at half
// size at least: the full size finds nothing more there and costs four times the search.
constexpr int kHalfLongSide = 480;

// The least-squares fit of a lid model, gathered one sample (u, v in [0, 1] of the page, and its colour) at a time
// so that no list of samples is kept.
class LidFit {
public:
    void add(double u, double v, const cv::Vec3f& colour) {
        double row[6];
        LidModel::basis(u, v, row);
        for (int a = 0; a < 6; ++a) {
            for (int b = 0; b < 6; ++b) ata_[a][b] += row[a] * row[b];
            for (int c = 0; c < 3; ++c) atb_[a][c] += row[a] * colour[c];
        }
        for (int k = 0; k < 3; ++k) {
            lo_[k] = std::min(lo_[k], colour[k]);
            hi_[k] = std::max(hi_[k], colour[k]);
        }
        ++count_;
    }

    std::size_t count() const { return count_; }

    // A quadratic over enough samples, else their mean; kept within the sampled colours, so that the surface
    // cannot run away where the lid is hidden by cards.
    LidModel model() const {
        LidModel lid;
        const int terms = count_ >= 200 ? 6 : 1;
        cv::Mat ata(terms, terms, CV_64F), atb(terms, 3, CV_64F);
        for (int a = 0; a < terms; ++a) {
            for (int b = 0; b < terms; ++b) ata.at<double>(a, b) = ata_[a][b];
            for (int c = 0; c < 3; ++c) atb.at<double>(a, c) = atb_[a][c];
        }
        cv::Mat solution;
        if (count_ == 0 || !cv::solve(ata, atb, solution, cv::DECOMP_CHOLESKY)) {
            cv::solve(ata + cv::Mat::eye(terms, terms, CV_64F), atb, solution, cv::DECOMP_SVD);
        }
        double coeff[18] = {};
        for (int a = 0; a < terms; ++a) {
            for (int c = 0; c < 3; ++c) coeff[a * 3 + c] = solution.at<double>(a, c);
        }
        lid.set(coeff, terms, count_ ? lo_ : cv::Vec3f(0, 0, 0), count_ ? hi_ : cv::Vec3f(255, 255, 255));
        return lid;
    }

private:
    double ata_[6][6] = {}, atb_[6][3] = {};
    cv::Vec3f lo_{255, 255, 255}, hi_{0, 0, 0};
    std::size_t count_ = 0;
};

float median_of(std::vector<float> values) {
    if (values.empty()) return 0;
    auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// The median of values counted in a histogram whose bins are `width` wide.
float histogram_median(const std::vector<int>& histogram, float width) {
    long long total = 0;
    for (int n : histogram) total += n;
    long long seen = 0;
    for (std::size_t i = 0; i < histogram.size(); ++i) {
        seen += histogram[i];
        if (2 * seen > total) return static_cast<float>(i) * width;
    }
    return 0;
}

// The grey gradient's strength at one pixel: the 3 x 3 Sobel of `grey`, mirrored at the image's border.
float sobel_strength(const cv::Mat& grey, int x, int y) {
    const auto at = [&](int xx, int yy) {
        xx = xx < 0 ? std::min(1, grey.cols - 1) : xx >= grey.cols ? std::max(0, grey.cols - 2) : xx;
        yy = yy < 0 ? std::min(1, grey.rows - 1) : yy >= grey.rows ? std::max(0, grey.rows - 2) : yy;
        return static_cast<int>(grey.at<std::uint8_t>(yy, xx));
    };
    const int gx =
        at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x - 1, y) - at(x - 1, y + 1);
    const int gy =
        at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x, y - 1) - at(x + 1, y - 1);
    return std::sqrt(static_cast<float>(gx * gx + gy * gy));
}

// Pixels whose grey gradient is stronger than `threshold`. The derivatives are made a band of rows at a time, so
// that only the 8-bit mask is held over the whole copy.
void strong_gradient(const cv::Mat& blurred, float threshold, cv::Mat& out) {
    out.create(blurred.size(), CV_8U);
    const float limit = threshold * threshold;
    constexpr int kBand = 64;
    cv::parallel_for_(cv::Range(0, (blurred.rows + kBand - 1) / kBand), [&](const cv::Range& bands) {
        cv::Mat gx, gy;
        for (int band = bands.start; band < bands.end; ++band) {
            const cv::Range rows(band * kBand, std::min(blurred.rows, (band + 1) * kBand));
            // A band of a larger image reads its neighbours above and below, as the whole image's filter does.
            cv::Sobel(blurred.rowRange(rows), gx, CV_16S, 1, 0);
            cv::Sobel(blurred.rowRange(rows), gy, CV_16S, 0, 1);
            for (int y = 0; y < gx.rows; ++y) {
                const auto* dx = gx.ptr<std::int16_t>(y);
                const auto* dy = gy.ptr<std::int16_t>(y);
                auto* o = out.ptr<std::uint8_t>(rows.start + y);
                for (int x = 0; x < gx.cols; ++x) {
                    const float g = static_cast<float>(dx[x] * dx[x] + dy[x] * dy[x]);
                    o[x] = g > limit ? 255 : 0;
                }
            }
        }
    });
}

// Pixels whose colour distance from the lid is above `threshold` (into `strong`) and above `weak_threshold` (into
// `weak`). `su`, `sv`: the lid model's page position of one searched pixel step.
void lid_distance_masks(Search& s, double su, double sv, float weak_threshold) {
    const cv::Mat& small = s.small;
    s.strong.create(small.size(), CV_8U);
    s.weak.create(small.size(), CV_8U);
    const float strong_limit = s.threshold * s.threshold, weak_limit = weak_threshold * weak_threshold;
    cv::parallel_for_(cv::Range(0, small.rows), [&](const cv::Range& rows) {
        std::vector<cv::Vec3f> field(static_cast<std::size_t>(small.cols));
        for (int y = rows.start; y < rows.end; ++y) {
            const LidModel::Row lid = s.lid.row((y + 0.5) * sv);
            for (int x = 0; x < small.cols; ++x) field[x] = lid.at((x + 0.5) * su);
            const auto* p = small.ptr<cv::Vec3b>(y);
            auto* strong = s.strong.ptr<std::uint8_t>(y);
            auto* weak = s.weak.ptr<std::uint8_t>(y);
            for (int x = 0; x < small.cols; ++x) {
                const float d = squared_distance(cv::Vec3f(p[x][0], p[x][1], p[x][2]), field[x]);
                strong[x] = d > strong_limit ? 255 : 0;
                weak[x] = d > weak_limit ? 255 : 0;
            }
        }
    });
}

// The searched copy: a whole factor keeps INTER_AREA on its fast path (every searched pixel is the mean of f x f
// page pixels); the last (fewer than f) rows and columns are left out of the search, while outlines are fitted on
// all of the page.
void make_search_copy(const cv::Mat& page, Search& s) {
    const int long_side = std::max(page.cols, page.rows);
    const int work = long_side > kFineAboveLongSide ? kFineWorkLongSide : kWorkLongSide;
    const int f = std::max(long_side >= 2 * kHalfLongSide ? 2 : 1, (long_side + work - 1) / work);
    const cv::Size size(std::max(1, page.cols / f), std::max(1, page.rows / f));
    if (f == 1) {
        s.small = page;
    } else {
        cv::resize(page(cv::Rect(0, 0, size.width * f, size.height * f)), s.small, size, 0, 0, cv::INTER_AREA);
    }
    s.fx = s.fy = f;
}

}  // namespace

// Adds to `strong` each component of `weak` that holds strong pixels, is at most `max_ratio` times their count
// and, when `reach` is above 0, lies within `reach` pixels of them: a frame, not the lid's shading next to a card.
// `labels` is scratch space.
void grow_into(cv::Mat& strong, const cv::Mat& weak, double max_ratio, int reach, cv::Mat& labels) {
    cv::Mat near;
    const int count = cv::connectedComponents(weak, labels, 8, CV_32S);
    if (reach > 0) {
        cv::dilate(strong, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * reach + 1, 2 * reach + 1)));
    }
    std::vector<int> weak_area(static_cast<std::size_t>(count), 0), strong_area(static_cast<std::size_t>(count), 0),
        far_area(static_cast<std::size_t>(count), 0);
    for (int y = 0; y < labels.rows; ++y) {
        const auto* l = labels.ptr<int>(y);
        const auto* s = strong.ptr<std::uint8_t>(y);
        const auto* n = reach > 0 ? near.ptr<std::uint8_t>(y) : nullptr;
        for (int x = 0; x < labels.cols; ++x) {
            ++weak_area[l[x]];
            if (s[x] != 0) ++strong_area[l[x]];
            if (n != nullptr && n[x] == 0) ++far_area[l[x]];
        }
    }
    std::vector<std::uint8_t> keep(static_cast<std::size_t>(count), 0);
    for (int i = 1; i < count; ++i) {
        keep[i] = strong_area[i] > 0 && weak_area[i] <= max_ratio * strong_area[i] &&
                  far_area[i] <= std::max(20.0, 0.002 * strong_area[i]);
    }
    for (int y = 0; y < labels.rows; ++y) {
        const auto* l = labels.ptr<int>(y);
        auto* s = strong.ptr<std::uint8_t>(y);
        for (int x = 0; x < labels.cols; ++x) {
            if (keep[l[x]]) s[x] = 255;
        }
    }
}

// The lid's colour from the page rim (robust to a card lying over an edge), then refined over every pixel that
// looks like lid, twice; last the masks that cards are found on.
Search model_lid(const cv::Mat& page) {
    Search s;
    make_search_copy(page, s);
    const cv::Mat& small = s.small;
    const double su = s.fx / page.cols, sv = s.fy / page.rows;
    const int band = std::max(2, std::min(small.cols, small.rows) / 50);
    const auto each_rim_pixel = [&](auto&& visit) {
        for (int y = 0; y < small.rows; ++y) {
            const bool rim_row = y < band || y >= small.rows - band;
            const auto* p = small.ptr<cv::Vec3b>(y);
            for (int x = 0; x < small.cols; ++x) {
                if (!rim_row && x >= band && x < small.cols - band) continue;
                visit(x, y, cv::Vec3f(p[x][0], p[x][1], p[x][2]));
            }
        }
    };
    // The rim's median colour per channel, and the median distance from it, from histograms.
    std::vector<int> channel[3] = {std::vector<int>(256), std::vector<int>(256), std::vector<int>(256)};
    each_rim_pixel([&](int, int, const cv::Vec3f& c) {
        for (int k = 0; k < 3; ++k) ++channel[k][static_cast<int>(c[k])];
    });
    const cv::Vec3f rim(histogram_median(channel[0], 1), histogram_median(channel[1], 1),
                        histogram_median(channel[2], 1));
    constexpr float kDistanceStep = 0.25f;
    std::vector<int> rim_distance(static_cast<std::size_t>(450 / kDistanceStep));
    each_rim_pixel([&](int, int, const cv::Vec3f& c) {
        ++rim_distance[static_cast<std::size_t>(colour_distance(c, rim) / kDistanceStep)];
    });
    float threshold = std::max(3.0f * histogram_median(rim_distance, kDistanceStep) + 8.0f, 20.0f);

    // Rim pixels that match the lid seed the first fit; a card over an edge is left out.
    {
        LidFit fit;
        each_rim_pixel([&](int x, int y, const cv::Vec3f& c) {
            if (colour_distance(c, rim) < threshold) fit.add((x + 0.5) * su, (y + 0.5) * sv, c);
        });
        s.lid = fit.model();
    }

    const int step = std::max(1, std::min(small.cols, small.rows) / 150);
    const auto each_grid_pixel = [&](auto&& visit) {
        for (int y = step / 2; y < small.rows; y += step) {
            const auto* p = small.ptr<cv::Vec3b>(y);
            const double v = (y + 0.5) * sv;
            const LidModel::Row lid = s.lid.row(v);
            for (int x = step / 2; x < small.cols; x += step) {
                const cv::Vec3f pixel(p[x][0], p[x][1], p[x][2]);
                const double u = (x + 0.5) * su;
                visit(x, y, u, v, pixel, lid.at(u));
            }
        }
    };
    for (int round = 0; round < 2; ++round) {
        // A round reads the distance on the sample grid only: it is computed there, not over the whole copy.
        LidFit fit;
        std::vector<float> lid_distance;
        each_grid_pixel([&](int, int, double u, double v, const cv::Vec3f& pixel, const cv::Vec3f& lid) {
            const float d = colour_distance(pixel, lid);
            if (d >= threshold) return;
            fit.add(u, v, pixel);
            lid_distance.push_back(d);
        });
        if (fit.count() < 50) break;  // hardly any lid visible: keep the rim's model
        s.lid = fit.model();
        s.noise = median_of(lid_distance);
        threshold = std::max(4.0f * s.noise + 6.0f, 14.0f);
    }
    s.threshold = threshold;
    // The sample grid's lid pixels, for the levels of the bare lid below.
    std::vector<cv::Point> lid_samples;
    each_grid_pixel([&](int x, int y, double, double, const cv::Vec3f& pixel, const cv::Vec3f& lid) {
        if (colour_distance(pixel, lid) < threshold) lid_samples.emplace_back(x, y);
    });

    // Grey gradient, for outlines that differ from the lid in little but a sharp edge (a white card on a white lid).
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    {
        cv::Mat blurred;
        cv::GaussianBlur(grey, blurred, cv::Size(3, 3), 0);
        std::vector<float> lid_gradient;
        lid_gradient.reserve(lid_samples.size());
        for (const cv::Point& p : lid_samples) lid_gradient.push_back(sobel_strength(blurred, p.x, p.y));
        strong_gradient(blurred, std::max(5.0f * median_of(lid_gradient) + 12.0f, 20.0f), s.edges);
    }

    // A card as light as the lid shows its outline only as a line of a few page pixels, darker than both sides:
    // what a small closing fills in, against what it fills in on the bare lid.
    cv::Mat valley;
    cv::morphologyEx(grey, valley, cv::MORPH_CLOSE, cv::Mat());
    cv::subtract(valley, grey, valley);
    grey.release();
    std::vector<float> lid_valley;
    lid_valley.reserve(lid_samples.size());
    for (const cv::Point& p : lid_samples) lid_valley.push_back(valley.at<std::uint8_t>(p));
    const double line_threshold = std::max(4.0 * median_of(lid_valley) + 4.0, 6.0);
    cv::compare(valley, line_threshold, s.line, cv::CMP_GT);
    // Where the line runs between two searched pixels it shows weaker: those parts join the strong ones they touch.
    cv::Mat faint;
    cv::compare(valley, std::max(2.0 * median_of(lid_valley) + 2.0, 4.0), faint, cv::CMP_GT);
    valley.release();
    grow_into(s.line, faint, 1e9, 0, s.labels);
    faint.release();

    lid_distance_masks(s, su, sv, std::max(2.5f * s.noise + 3.0f, 7.0f));
    return s;
}

}  // namespace kartello::core
