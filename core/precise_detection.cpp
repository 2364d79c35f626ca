#include "core/precise_detection.hpp"

#include "core/lid_search.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include <opencv2/imgproc.hpp>

namespace kartello::core {
namespace {

// All positions are continuous: pixel (i, j) covers [i, i + 1) x [j, j + 1), its centre is (i + 0.5, j + 0.5).

// A card's outline while it is being found: centre, the unit vector along its width (the axis nearer to the
// page's x axis) and half sizes; all in page pixels.
struct Box {
    cv::Point2d centre;
    double angle = 0;  // degrees, in (-45, 45]
    double half_w = 0, half_h = 0;
    // Sides (top, right, bottom, left) that lie on a seam between cards laid close, where the edge is looked for
    // only with lid before it.
    std::array<bool, 4> seam{};

    cv::Point2d along_w() const { return {std::cos(angle * CV_PI / 180), std::sin(angle * CV_PI / 180)}; }
    cv::Point2d along_h() const { return {-std::sin(angle * CV_PI / 180), std::cos(angle * CV_PI / 180)}; }
    std::array<cv::Point2d, 4> corners() const {
        const cv::Point2d w = along_w() * half_w, h = along_h() * half_h;
        return {centre - w - h, centre + w - h, centre + w + h, centre - w + h};
    }
};

// A minAreaRect in searched pixels (contour through pixel centres) as a box on the page.
Box box_from(const cv::RotatedRect& r, const Search& s) {
    cv::Point2f pts[4];
    r.points(pts);
    Box b;
    b.centre = {(r.center.x + 0.5) * s.fx, (r.center.y + 0.5) * s.fy};
    // The edge lies half a searched pixel outside the contour's pixel centres.
    double angle = r.angle;
    double w = r.size.width + 1, h = r.size.height + 1;
    while (angle > 45) {
        angle -= 90;
        std::swap(w, h);
    }
    while (angle <= -45) {
        angle += 90;
        std::swap(w, h);
    }
    b.angle = angle;
    const double c = std::abs(std::cos(angle * CV_PI / 180)), si = std::abs(std::sin(angle * CV_PI / 180));
    // Scaled per axis (fx and fy differ by a rounding only).
    b.half_w = w / 2 * std::hypot(c * s.fx, si * s.fy);
    b.half_h = h / 2 * std::hypot(si * s.fx, c * s.fy);
    return b;
}

bool touches_edge(const cv::Rect& r, const cv::Size& size) {
    return r.x <= 1 || r.y <= 1 || r.br().x >= size.width - 1 || r.br().y >= size.height - 1;
}

// Scale in page pixels per millimetre from the most card-like blobs. A blob cut by the
// page's edge (or by the end of a cut-off file's data) shows only a part of a card and tells nothing of its size.
double estimate_scale(const std::vector<std::vector<cv::Point>>& contours, const Search& s) {
    double best = 0;
    const double min_side = std::min(s.small.cols, s.small.rows) * 0.1;
    for (const auto& contour : contours) {
        if (touches_edge(cv::boundingRect(contour), s.small.size())) continue;
        const cv::RotatedRect r = cv::minAreaRect(contour);
        const double lo = std::min(r.size.width, r.size.height) + 1, hi = std::max(r.size.width, r.size.height) + 1;
        if (lo < min_side || hi / lo < 1.25 || hi / lo > 1.6) continue;
        if (cv::contourArea(contour) < 0.85 * lo * hi) continue;
        const double scale = (lo / kCardShortMm + hi / kCardLongMm) / 2 * (s.fx + s.fy) / 2;
        if (best == 0 || scale < best) best = scale;  // the smallest: a pair laid together looks card-shaped too
    }
    return best;
}

// Touching cards make one blob. When the blob is a rectangle that a grid of n x m cards fills much better than one
// card, it is cut into that grid.
std::vector<Box> split_by_shape(const Box& b, double scale, const PreciseParameters& p) {
    if (scale <= 0) return {b};
    const double w = 2 * b.half_w / scale, h = 2 * b.half_h / scale;  // millimetres
    struct Fit {
        int nw, nh;
        double error;
    };
    auto error = [&](int nw, int nh, double cw, double ch) {
        return std::max(std::abs(w - nw * cw) / (nw * cw), std::abs(h - nh * ch) / (nh * ch));
    };
    Fit best{1, 1, std::min(error(1, 1, kCardShortMm, kCardLongMm), error(1, 1, kCardLongMm, kCardShortMm))};
    const double single = best.error;
    for (int nw = 1; nw <= 4; ++nw) {
        for (int nh = 1; nh <= 4; ++nh) {
            if (nw * nh == 1) continue;
            for (const auto& [cw, ch] : {std::pair{kCardShortMm, kCardLongMm}, std::pair{kCardLongMm, kCardShortMm}}) {
                const double e = error(nw, nh, cw, ch);
                if (e < best.error) best = {nw, nh, e};
            }
        }
    }
    if (best.nw * best.nh == 1 || best.error > p.split_grid_error || single < p.split_single_error) return {b};
    std::vector<Box> parts;
    const cv::Point2d aw = b.along_w(), ah = b.along_h();
    for (int i = 0; i < best.nw; ++i) {
        for (int j = 0; j < best.nh; ++j) {
            Box p = b;
            p.half_w = b.half_w / best.nw;
            p.half_h = b.half_h / best.nh;
            p.centre = b.centre + aw * ((2 * i + 1 - best.nw) * p.half_w) + ah * ((2 * j + 1 - best.nh) * p.half_h);
            p.seam = {j > 0, i + 1 < best.nw, j + 1 < best.nh, i > 0};
            parts.push_back(p);
        }
    }
    return parts;
}

// Bilinear colour of the page at a continuous position; false outside the page.
bool sample(const cv::Mat& page, double x, double y, cv::Vec3f& out) {
    x -= 0.5;
    y -= 0.5;
    if (x < 0 || y < 0 || x > page.cols - 1 || y > page.rows - 1) return false;
    const int x0 = std::min(static_cast<int>(x), page.cols - 2 < 0 ? 0 : page.cols - 2);
    const int y0 = std::min(static_cast<int>(y), page.rows - 2 < 0 ? 0 : page.rows - 2);
    const int x1 = std::min(x0 + 1, page.cols - 1), y1 = std::min(y0 + 1, page.rows - 1);
    const float ax = static_cast<float>(x - x0), ay = static_cast<float>(y - y0);
    const auto& p00 = page.at<cv::Vec3b>(y0, x0);
    const auto& p01 = page.at<cv::Vec3b>(y0, x1);
    const auto& p10 = page.at<cv::Vec3b>(y1, x0);
    const auto& p11 = page.at<cv::Vec3b>(y1, x1);
    for (int c = 0; c < 3; ++c) {
        const float top = p00[c] + (p01[c] - p00[c]) * ax;
        const float bottom = p10[c] + (p11[c] - p10[c]) * ax;
        out[c] = top + (bottom - top) * ay;
    }
    return true;
}

struct Line {
    cv::Point2d point, direction;
};

cv::Point2d intersect(const Line& a, const Line& b) {
    const double det = a.direction.x * b.direction.y - a.direction.y * b.direction.x;
    if (std::abs(det) < 1e-9) return (a.point + b.point) * 0.5;
    const cv::Point2d d = b.point - a.point;
    const double t = (d.x * b.direction.y - d.y * b.direction.x) / det;
    return a.point + a.direction * t;
}

// The place across one side where the colour distance from the lid climbs most steeply, from outside (the lid)
// inward; none where the profile shows no edge. Profiles are sampled every `step` pixels, so that an edge blurred
// over more pixels at a higher density still rises as steeply per sample. Near the page's edge the profile starts
// at the edge: a card a millimetre from it still shows its edge against that strip of lid.
std::optional<cv::Point2d> edge_point(const cv::Mat& page, const Search& s, cv::Point2d base, cv::Point2d out,
                                      int steps, double step, bool from_page_edge, bool lid_outside,
                                      std::vector<float>& profile) {
    const cv::Vec3f lid = s.lid.at(base.x / page.cols, base.y / page.rows);
    int lo = 0, hi = 2 * steps;
    for (int i = 0; i <= 2 * steps; ++i) {
        const cv::Point2d p = base + out * ((steps - i) * step);
        cv::Vec3f colour;
        if (!sample(page, p.x, p.y, colour)) {
            if (i == lo) {
                ++lo;
                continue;
            }
            hi = i - 1;
            break;
        }
        profile[i] = colour_distance(colour, lid);
    }
    // A profile cut by the page must start on lid, or it runs inside a card cut by the page's edge.
    if (hi - lo < 4 || hi < 2 * steps || (lo > 0 && !from_page_edge && profile[lo] >= 0.5f * s.threshold)) {
        return std::nullopt;
    }
    int best = -1;
    float rise = 0;
    for (int i = lo + 1; i < hi; ++i) {
        const float g = profile[i + 1] - profile[i - 1];
        if (g > rise) {
            rise = g;
            best = i;
        }
    }
    const float min_rise = std::max(2.0f * s.noise + 4.0f, 6.0f);
    if (best < 0 || rise < min_rise) return std::nullopt;
    // On a seam between cards laid close, an edge counts only with lid before it: the gap between the cards,
    // not the art of the neighbour.
    if (lid_outside && *std::min_element(profile.begin() + lo, profile.begin() + best) >= 0.5f * s.threshold) {
        return std::nullopt;
    }
    // Sub-pixel: the vertex of the parabola through the rises around the steepest one.
    double offset = 0;
    if (best > lo + 1 && best < hi - 1) {
        const double gm = profile[best] - profile[best - 2], gp = profile[best + 2] - profile[best];
        const double denom = gm - 2 * rise + gp;
        if (denom < 0) offset = std::clamp(0.5 * (gm - gp) / denom, -0.5, 0.5);
    }
    return base + out * ((steps - (best + offset)) * step);
}

// A robust line through edge points: fitted, the points off it (art touching the edge, dust) dropped, fitted again.
Line robust_line(const std::vector<cv::Point2f>& points, const PreciseParameters& p) {
    auto fit = [](const std::vector<cv::Point2f>& pts) {
        cv::Vec4f l;
        cv::fitLine(pts, l, cv::DIST_HUBER, 0, 0.01, 0.01);
        return Line{{l[2], l[3]}, {l[0], l[1]}};
    };
    Line line = fit(points);
    std::vector<cv::Point2f> kept;
    for (const cv::Point2f& q : points) {
        const cv::Point2d d = cv::Point2d(q) - line.point;
        if (std::abs(d.x * line.direction.y - d.y * line.direction.x) <= p.side_outlier_px) kept.push_back(q);
    }
    if (kept.size() >= points.size() / 2 && kept.size() >= 6) line = fit(kept);
    return line;
}

// One side (from `a` to `b`, lid on its left) moved onto the card's real edge: profiles across the side, each
// giving an edge point, and a robust line through them. Corners are left out, as cards have rounded ones. None
// without enough edge points (a side along the page's edge, a seam between touching cards that shows nothing) or
// when the line turns away from the side.
std::optional<Line> fit_side(const cv::Mat& page, const Search& s, const PreciseParameters& p, cv::Point2d a,
                             cv::Point2d b, double reach, double step, bool from_page_edge, bool lid_outside = false) {
    const cv::Point2d along = b - a;
    const double length = std::hypot(along.x, along.y);
    if (length < 8) return std::nullopt;
    const cv::Point2d dir = along / length, out(dir.y, -dir.x);
    const int samples = std::clamp(static_cast<int>(length / 6), 12, 60);
    const int steps = static_cast<int>(std::ceil(reach / step));
    std::vector<float> profile(static_cast<std::size_t>(2 * steps + 1));
    std::vector<cv::Point2f> points;
    for (int k = 0; k < samples; ++k) {
        const double t = p.side_corner_share + (1 - 2 * p.side_corner_share) * (k + 0.5) / samples;
        const auto edge = edge_point(page, s, a + along * t, out, steps, step, from_page_edge, lid_outside, profile);
        if (edge) points.emplace_back(static_cast<float>(edge->x), static_cast<float>(edge->y));
    }
    if (points.size() < std::max<std::size_t>(2, static_cast<std::size_t>(samples * p.side_min_points))) {
        return std::nullopt;
    }
    const Line line = robust_line(points, p);
    const double cross = std::abs(line.direction.x * dir.y - line.direction.y * dir.x);
    if (cross > std::sin(p.side_max_turn_deg * CV_PI / 180)) return std::nullopt;
    return line;
}

// The straightened size from the corners.
void measure(CardOutline& card) {
    const auto dist = [](cv::Point2f p, cv::Point2f q) { return std::hypot(p.x - q.x, p.y - q.y); };
    card.width = static_cast<int>(
        std::lround((dist(card.corners[0], card.corners[1]) + dist(card.corners[3], card.corners[2])) / 2));
    card.height = static_cast<int>(
        std::lround((dist(card.corners[0], card.corners[3]) + dist(card.corners[1], card.corners[2])) / 2));
}

// Whether the page shows lid where a side runs along the page's edge (the side taken onto the page): a strip of
// lid between card and edge, rather than a card cut by the edge.
bool lid_along(const cv::Mat& page, const Search& s, cv::Point2d a, cv::Point2d b) {
    int lid = 0, count = 0;
    for (int k = 0; k < 16; ++k) {
        const cv::Point2d p = a + (b - a) * (0.2 + 0.6 * (k + 0.5) / 16);
        const double x = std::clamp(p.x, 0.5, page.cols - 0.5), y = std::clamp(p.y, 0.5, page.rows - 0.5);
        cv::Vec3f colour;
        if (!sample(page, x, y, colour)) continue;
        ++count;
        if (colour_distance(colour, s.lid.at(x / page.cols, y / page.rows)) < 0.5 * s.threshold) ++lid;
    }
    return count > 0 && lid * 10 >= count * 9;
}

// Whether a side lies along the page's edge (within `reach`) with a strip of lid between it and the edge.
bool side_at_page_edge(const cv::Mat& page, const Search& s, cv::Point2d a, cv::Point2d b, double reach) {
    const auto near = [&](double pa, double pb, double limit) {
        return limit < 0 ? pa > -limit - reach && pb > -limit - reach : pa < limit + reach && pb < limit + reach;
    };
    const bool along =
        near(a.x, b.x, 0) || near(a.y, b.y, 0) || near(a.x, b.x, -page.cols) || near(a.y, b.y, -page.rows);
    return along && lid_along(page, s, a, b);
}

// The found box's sides each moved onto the card's own edge (those not found stay), and the corners where they
// meet.
CardOutline refine(const cv::Mat& page, const Search& s, const PreciseParameters& p, const Box& box,
                   double seam_reach) {
    const auto c = box.corners();
    // The found outline may be off by a few searched pixels (the gradient's spread, the closing).
    const double reach = p.refine_reach_searched * std::max(s.fx, s.fy) + p.refine_reach_px;
    const double step = std::max(1.0, std::round(std::max(s.fx, s.fy) / 3));
    Line sides[4];
    for (int i = 0; i < 4; ++i) {
        const cv::Point2d a = c[i], b = c[(i + 1) % 4];
        sides[i] = Line{a, (b - a) / std::max(std::hypot(b.x - a.x, b.y - a.y), 1e-9)};
        std::optional<Line> fitted;
        if (box.seam[i]) {
            // A seam lies in the middle of the gap between two cards (none when they touch): the card's edge is up
            // to half the widest gap that the search closes away from it.
            fitted = fit_side(page, s, p, a, b, reach + seam_reach, step, false, true);
        } else if (side_at_page_edge(page, s, a, b, reach)) {
            // A card laid a millimetre or two from the page's edge is found reaching to the edge (the strip of lid
            // between is too thin to search): its side is looked for further in.
            fitted = fit_side(page, s, p, a, b, p.refine_retry_factor * reach, step, true);
        } else {
            fitted = fit_side(page, s, p, a, b, reach, step, false);
            if (!fitted) fitted = fit_side(page, s, p, a, b, p.refine_retry_factor * reach, step, false);
        }
        if (fitted) sides[i] = *fitted;
    }
    CardOutline out;
    for (int i = 0; i < 4; ++i) {
        cv::Point2d corner = intersect(sides[(i + 3) % 4], sides[i]);
        // A corner that moved further than the search reached comes from a bad fit: keep the found one.
        if (std::hypot(corner.x - c[i].x, corner.y - c[i].y) > p.refine_retry_factor * reach) corner = c[i];
        out.corners[i] = cv::Point2f(static_cast<float>(corner.x), static_cast<float>(corner.y));
    }
    measure(out);
    return out;
}

// How far a side (from `a` to `b`) may move along `out` before one of its ends leaves the page: page pixels.
double distance_to_page_edge(cv::Size page, cv::Point2d a, cv::Point2d b, cv::Point2d out) {
    double room = 1e18;
    for (const cv::Point2d& q : {a, b}) {
        if (out.x > 1e-6) room = std::min(room, (page.width - q.x) / out.x);
        if (out.x < -1e-6) room = std::min(room, -q.x / out.x);
        if (out.y > 1e-6) room = std::min(room, (page.height - q.y) / out.y);
        if (out.y < -1e-6) room = std::min(room, -q.y / out.y);
    }
    return room;
}

// A card whose outer frame is nearly the lid's colour (a dark border on a dark lid, a step of a grey level or two)
// is found by its brighter inside: an outline short of the card's size. Each side of a short axis is looked for
// again, out to where the card's size allows, on the colour averaged along the whole side, where such a faint
// edge stands well above the noise; the outermost edge wins. The moved outline is kept only when it then has
// the card's size. On a page of unknown size (a feeder page) such an outline shows itself by its proportions:
// a frame of one width on every side makes the inside longer for its width than a card is. The frame that
// would give the card's proportions sets the scale tried; the moved outline must then match it.
// On a page of unknown size, the scale at which a short outline is the inside of a card framed evenly on every
// side; 0 when its proportions show no such frame.
double scale_from_frame(const CardOutline& card) {
    const double lo = std::min(card.width, card.height), hi = std::max(card.width, card.height);
    const double frame = (kCardShortMm * hi - kCardLongMm * lo) / (2 * (kCardLongMm - kCardShortMm));
    if (frame < 0.01 * lo || frame > 0.1 * lo) return 0;
    return (hi + 2 * frame) / kCardLongMm;
}

// The outermost faint edge beyond one side (from `a` to `b`, lid on its left) within `gap` page pixels, on the
// colour averaged along the whole side; none when nothing climbs clear of the lid's spread or the search would
// leave the page. The result is the distance outward from the side.
std::optional<int> outer_edge(const cv::Mat& page, cv::Point2d a, cv::Point2d b, double gap, double scale) {
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const cv::Point2d dir = (b - a) / std::max(length, 1e-9), out(dir.y, -dir.x);
    const int span = std::max(1, static_cast<int>(std::lround(0.1 * scale)));  // an edge's blur
    const int reach = static_cast<int>(std::ceil(gap + 0.5 * scale));
    const int last = static_cast<int>(std::ceil(gap + 1.5 * scale));
    // The profile from just inside the found side out to past the furthest edge the card's size allows.
    const int first = -2 * span;
    std::vector<cv::Vec3f> profile(static_cast<std::size_t>(last - first + 1), cv::Vec3f(0, 0, 0));
    const int samples = std::max(8, static_cast<int>(length / 2));
    for (int k = 0; k < samples; ++k) {
        const cv::Point2d base = a + (b - a) * (0.1 + 0.8 * (k + 0.5) / samples);
        for (int o = first; o <= last; ++o) {
            const cv::Point2d q = base + out * o;
            cv::Vec3f colour;
            if (!sample(page, q.x, q.y, colour)) return std::nullopt;  // the card would reach off the page
            profile[o - first] += colour / samples;
        }
    }
    // The lid beyond the furthest edge.
    const int lid_from = static_cast<int>(std::ceil(gap + 1.0 * scale));
    cv::Vec3f lid(0, 0, 0);
    for (int o = lid_from; o <= last; ++o) lid += profile[o - first] / (last - lid_from + 1);
    std::vector<float> distance(profile.size());
    for (std::size_t o = 0; o < profile.size(); ++o) distance[o] = colour_distance(profile[o], lid);
    float lid_spread = 0;
    for (int o = lid_from; o <= last; ++o) lid_spread = std::max(lid_spread, distance[o - first]);
    const auto rise = [&](int o) { return distance[o - span - first] - distance[o + span - first]; };
    const float needed = std::max(0.6f, 4 * lid_spread);
    // From the lid inward: the first place that climbs enough, then the steepest climb just inside it.
    int at = reach + 1;
    while (at > first + span && rise(at) < needed) --at;
    if (at <= first + span) return std::nullopt;
    for (int o = at - 1; o >= std::max(first + span, at - 3 * span); --o) {
        if (rise(o) > rise(at)) at = o;
    }
    return at;
}

// A card whose outer frame is nearly the lid's colour (a dark border on a dark lid, a step of a grey level or two)
// is found by its brighter inside: an outline short of the card's size. Each side of a short axis is looked for
// again, out to where the card's size allows (`outer_edge`); the moved outline is kept only when it then has the
// card's size. On a page of unknown size (a feeder page) such an outline shows itself by its proportions
// (`scale_from_frame`); the moved outline must then match that scale.
CardOutline extend_to_card_size(const cv::Mat& page, const CardOutline& card, double scale) {
    if (scale <= 0) scale = scale_from_frame(card);
    if (scale <= 0) return card;
    const bool portrait = card.width <= card.height;
    const double short_gap = kCardShortMm * scale - std::min(card.width, card.height);
    const double long_gap = kCardLongMm * scale - std::max(card.width, card.height);
    if (std::max(short_gap, long_gap) < 0.6 * scale || std::min(short_gap, long_gap) < -0.5 * scale ||
        std::max(short_gap, long_gap) > 8 * scale) {
        return card;
    }
    // Top and bottom may move by the gap of the height, left and right by that of the width.
    const double gap_w = portrait ? short_gap : long_gap, gap_h = portrait ? long_gap : short_gap;
    Line sides[4];
    for (int i = 0; i < 4; ++i) {
        const cv::Point2d a(card.corners[i]), b(card.corners[(i + 1) % 4]);
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const cv::Point2d dir = (b - a) / std::max(length, 1e-9), out(dir.y, -dir.x);
        sides[i] = Line{a, dir};
        const double gap = i % 2 == 0 ? gap_h : gap_w;
        if (gap < 0.3 * scale) continue;
        // A card laid against the page's edge, or so near it that the search would leave the page, ends there or
        // where its size puts it: a white card on a white lid shows no edge of its own under the frame's band.
        const double room = distance_to_page_edge(page.size(), a, b, out);
        if (room <= gap + 1.5 * scale) {
            sides[i] = Line{a + out * std::min(room, gap), dir};
            continue;
        }
        const std::optional<int> at = outer_edge(page, a, b, gap, scale);
        if (!at) return card;
        sides[i] = Line{a + out * *at, dir};
    }
    CardOutline out;
    for (int i = 0; i < 4; ++i) {
        const cv::Point2d corner = intersect(sides[(i + 3) % 4], sides[i]);
        out.corners[i] = cv::Point2f(static_cast<float>(corner.x), static_cast<float>(corner.y));
    }
    measure(out);
    const double w = std::min(out.width, out.height) / scale, h = std::max(out.width, out.height) / scale;
    if (std::abs(w - kCardShortMm) > 0.02 * kCardShortMm || std::abs(h - kCardLongMm) > 0.02 * kCardLongMm) {
        return card;
    }
    return out;
}

// A region of one flat colour is no card: decoder fill, a strip of tape, a blank sheet under the lid shows grain.
bool uniform(const cv::Mat& small, const std::vector<cv::Point>& contour) {
    const cv::Rect bounds = cv::boundingRect(contour) & cv::Rect(0, 0, small.cols, small.rows);
    if (bounds.empty()) return true;
    cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8U);
    cv::drawContours(mask, std::vector<std::vector<cv::Point>>{contour}, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8,
                     cv::noArray(), 0, -bounds.tl());
    cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 2);
    if (cv::countNonZero(mask) < 16) return true;
    cv::Scalar mean, spread;
    cv::meanStdDev(small(bounds), mean, spread, mask);
    return std::max({spread[0], spread[1], spread[2]}) < 0.35;
}

// The card's rectangle around a blob. A card over the page's edge shows page edge along its cut: its angle then
// comes from its own sides (the outline off the page's edge) and the rectangle at that angle holds the whole blob.
cv::RotatedRect card_rect(const std::vector<cv::Point>& contour, cv::Size size) {
    const cv::RotatedRect whole = cv::minAreaRect(contour);
    std::vector<cv::Point2f> own;
    for (const cv::Point& p : contour) {
        if (p.x > 0 && p.y > 0 && p.x < size.width - 1 && p.y < size.height - 1) own.emplace_back(p);
    }
    if (own.size() == contour.size() || own.size() < 8) return whole;
    // The own outline as one open curve (the contour is closed, so start after a point on the page's edge); its
    // longest straight piece gives the card's angle.
    std::size_t start = 0;
    for (std::size_t i = 0; i < contour.size(); ++i) {
        const cv::Point& p = contour[i];
        if (p.x <= 0 || p.y <= 0 || p.x >= size.width - 1 || p.y >= size.height - 1) start = i + 1;
    }
    std::vector<cv::Point> curve;
    for (std::size_t k = 0; k < contour.size(); ++k) {
        const cv::Point& p = contour[(start + k) % contour.size()];
        if (p.x > 0 && p.y > 0 && p.x < size.width - 1 && p.y < size.height - 1) curve.push_back(p);
    }
    std::vector<cv::Point> corners;
    cv::approxPolyDP(curve, corners, 2.0, false);
    double longest = 0, angle = whole.angle;
    for (std::size_t i = 0; i + 1 < corners.size(); ++i) {
        const cv::Point d = corners[i + 1] - corners[i];
        const double length = std::hypot(d.x, d.y);
        if (length > longest) {
            longest = length;
            angle = std::atan2(d.y, d.x) * 180 / CV_PI;
        }
    }
    const cv::RotatedRect sides({0, 0}, {1, 1}, static_cast<float>(angle));
    const double t = sides.angle * CV_PI / 180;
    const cv::Point2d u(std::cos(t), std::sin(t)), v(-std::sin(t), std::cos(t));
    double u0 = 1e18, u1 = -1e18, v0 = 1e18, v1 = -1e18;
    for (const cv::Point& p : contour) {
        const double a = p.x * u.x + p.y * u.y, b = p.x * v.x + p.y * v.y;
        u0 = std::min(u0, a);
        u1 = std::max(u1, a);
        v0 = std::min(v0, b);
        v1 = std::max(v1, b);
    }
    const cv::Point2d centre = u * ((u0 + u1) / 2) + v * ((v0 + v1) / 2);
    return {cv::Point2f(centre), cv::Size2f(static_cast<float>(u1 - u0), static_cast<float>(v1 - v0)), sides.angle};
}

// A card cut by the page's edge or by the end of the decoded rows, or laid against them, shows an outline that is
// open there, and an open outline does not fill (a white card on a white lid shows only its paper edge). Each
// outline is closed along the page's rim: the rim is walked as one ring, and of the ring's stretches between the
// places an outline touches it, all but the longest (the way round the rest of the page) are filled. One edge's
// cut closes along that edge; an item in a corner closes through the corner.
void close_along_edges(cv::Mat& mask, cv::Mat& labels) {
    const int count = cv::connectedComponents(mask, labels, 8, CV_32S);
    if (count <= 1 || mask.cols < 2 || mask.rows < 2) return;
    // The rim clockwise from the top-left corner.
    std::vector<cv::Point> ring;
    for (int x = 0; x < mask.cols; ++x) ring.emplace_back(x, 0);
    for (int y = 1; y < mask.rows; ++y) ring.emplace_back(mask.cols - 1, y);
    for (int x = mask.cols - 2; x >= 0; --x) ring.emplace_back(x, mask.rows - 1);
    for (int y = mask.rows - 2; y > 0; --y) ring.emplace_back(0, y);
    std::vector<std::vector<int>> touches(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const int l = labels.at<int>(ring[i]);
        if (l != 0) touches[static_cast<std::size_t>(l)].push_back(static_cast<int>(i));
    }
    const int n = static_cast<int>(ring.size());
    for (const std::vector<int>& at : touches) {
        if (at.size() < 2) continue;
        // The longest stretch between neighbouring touches (the last one wraps round to the first).
        std::size_t longest = at.size() - 1;
        int longest_gap = at.front() + n - at.back();
        for (std::size_t k = 0; k + 1 < at.size(); ++k) {
            if (at[k + 1] - at[k] > longest_gap) {
                longest_gap = at[k + 1] - at[k];
                longest = k;
            }
        }
        // Everything else: from the touch after the longest stretch round to the one before it.
        const int from = at[(longest + 1) % at.size()], to = at[longest];
        for (int i = from; i != to; i = (i + 1) % n) mask.at<std::uint8_t>(ring[static_cast<std::size_t>(i)]) = 255;
    }
}

// The dark line or shadow band that a scanner draws along a page edge where the glass meets its frame shows in
// the mask as runs from the edge no deeper than `depth`: those are cleared. An item laid against the edge runs as
// deep as the item, and keeps its pixels (the line under it included: the page's edge is its edge there). A run
// may start a pixel in from the edge, as the line is not always on the page's first pixel.
void clear_edge_bands(cv::Mat& mask, int depth) {
    if (depth <= 0) return;
    const int lead = 1;
    // Per edge: the first pixel, the step along the edge, the step inward, the edge's length and the page's depth.
    const struct {
        cv::Point start, along, inward;
        int length, room;
    } edges[] = {{{0, 0}, {1, 0}, {0, 1}, mask.cols, mask.rows},
                 {{0, mask.rows - 1}, {1, 0}, {0, -1}, mask.cols, mask.rows},
                 {{0, 0}, {0, 1}, {1, 0}, mask.rows, mask.cols},
                 {{mask.cols - 1, 0}, {0, 1}, {-1, 0}, mask.rows, mask.cols}};
    for (const auto& edge : edges) {
        std::vector<int> clear_to(static_cast<std::size_t>(edge.length), 0);
        for (int i = 0; i < edge.length; ++i) {
            const cv::Point base = edge.start + edge.along * i;
            int first = 0;
            while (first <= lead && first < edge.room && mask.at<std::uint8_t>(base + edge.inward * first) == 0) {
                ++first;
            }
            if (first > lead || first >= edge.room) continue;
            int end = first;
            while (end < edge.room && end <= depth + 1 && mask.at<std::uint8_t>(base + edge.inward * end) != 0) ++end;
            if (end <= depth) clear_to[static_cast<std::size_t>(i)] = end;
        }
        // Cleared after the whole edge is read, so that the corners' runs along the other edges stay as they were.
        for (int i = 0; i < edge.length; ++i) {
            const cv::Point base = edge.start + edge.along * i;
            for (int d = 0; d < clear_to[static_cast<std::size_t>(i)]; ++d)
                mask.at<std::uint8_t>(base + edge.inward * d) = 0;
        }
    }
}

// Whether an outline is big enough to be an item: at the page's density, at least the smallest card scanned (or,
// for an item cut by the page's edge or the end of the data, a strip of kMinCardPartMm across at least the
// smallest card's width); without a density, not a line or a hair by its proportions (a part cut by the page's
// edge has none to go by).
bool big_enough(const CardOutline& card, bool clipped, double scale, const PreciseParameters& p) {
    const double lo = std::min(card.width, card.height), hi = std::max(card.width, card.height);
    if (lo <= 0) return false;
    if (clipped) return scale <= 0 || (lo >= kMinCardPartMm * scale && hi >= p.min_item_short_mm * scale);
    if (scale <= 0) return lo >= p.min_item_ratio * hi;
    return lo >= p.min_item_short_mm * scale && hi >= p.min_item_long_mm * scale;
}

void reading_order(std::vector<CardOutline>& cards) {
    std::stable_sort(cards.begin(), cards.end(),
                     [](const CardOutline& a, const CardOutline& b) { return a.centre().y < b.centre().y; });
    // A row holds the cards whose centres lie within half a card's height of the row's first card.
    for (std::size_t first = 0; first < cards.size();) {
        std::size_t end = first + 1;
        const float limit = cards[first].centre().y + 0.5f * std::min(cards[first].width, cards[first].height);
        while (end < cards.size() && cards[end].centre().y < limit) ++end;
        std::stable_sort(cards.begin() + static_cast<std::ptrdiff_t>(first),
                         cards.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const CardOutline& a, const CardOutline& b) { return a.centre().x < b.centre().x; });
        first = end;
    }
}

}  // namespace

double scale_from_page_size(int width, int height) {
    struct Paper {
        double w, h;  // inches
    };
    // Letter, A4, legal, A5, and the whole glass of the usual flatbed (216 x 297 mm: letter's width, A4's length).
    static constexpr Paper papers[] = {{8.5, 11.0}, {8.27, 11.69}, {8.5, 14.0}, {5.83, 8.27}, {8.5, 11.69}};
    static constexpr double densities[] = {75, 100, 150, 200, 240, 300, 400, 600, 1200};
    const double lo = std::min(width, height), hi = std::max(width, height);
    for (const Paper& p : papers) {
        const double dpi_w = lo / p.w, dpi_h = hi / p.h;
        if (std::abs(dpi_w - dpi_h) > 0.02 * dpi_w) continue;
        for (const double dpi : densities) {
            if (std::abs(dpi_w - dpi) <= 0.03 * dpi) return dpi / 25.4;
        }
    }
    return 0;
}

const std::vector<PreciseParameter>& precise_parameters() {
    using P = PreciseParameters;
    static const std::vector<PreciseParameter> table = {
        {"min_item_short_mm", "mm", &P::min_item_short_mm},
        {"min_item_long_mm", "mm", &P::min_item_long_mm},
        {"min_item_ratio", "1", &P::min_item_ratio},
        {"edge_band_mm", "mm", &P::edge_band_mm},
        {"edge_band_share", "1", &P::edge_band_share},
        {"min_blob_card_share", "1", &P::min_blob_card_share},
        {"min_rectangle_fill", "1", &P::min_rectangle_fill},
        {"whole_page_share", "1", &P::whole_page_share},
        {"frame_reach_mm", "mm", &P::frame_reach_mm},
        {"frame_max_ratio", "1", &P::frame_max_ratio},
        {"hull_fill", "1", &P::hull_fill},
        {"split_grid_error", "1", &P::split_grid_error},
        {"split_single_error", "1", &P::split_single_error},
        {"refine_reach_searched", "searched px", &P::refine_reach_searched},
        {"refine_reach_px", "px", &P::refine_reach_px},
        {"refine_retry_factor", "1", &P::refine_retry_factor},
        {"side_corner_share", "1", &P::side_corner_share},
        {"side_min_points", "1", &P::side_min_points},
        {"side_outlier_px", "px", &P::side_outlier_px},
        {"side_max_turn_deg", "degrees", &P::side_max_turn_deg},
    };
    return table;
}

namespace {

// The mask of everything that is not lid on the searched copy, each item's outline closed and filled: pixels far
// from the lid make items; pixels a little off the lid join an item they touch (a black frame on a dark lid),
// unless that would grow it far beyond itself (light spilling over the lid); sharp edges and thin dark lines (the
// paper edge of a white card on a white lid) close outlines. The frame's edge lines along the page are no item.
cv::Mat item_mask(Search& s, const PreciseParameters& p, double page_scale) {
    cv::Mat mask = std::move(s.strong), weak = std::move(s.weak);
    cv::morphologyEx(weak, weak, cv::MORPH_OPEN, cv::Mat());
    const int frame_reach = static_cast<int>(
        std::ceil(page_scale > 0 ? p.frame_reach_mm * page_scale / s.fx : std::max(s.small.cols, s.small.rows) / 60.0));
    grow_into(mask, weak, p.frame_max_ratio, frame_reach, s.labels);
    weak.release();
    mask |= s.edges;
    s.edges.release();
    // Lone noise pixels go, gaps in an outline close, and each closed outline is filled. Lines join after the
    // opening, which would take them away.
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::Mat());
    mask |= s.line;
    // The frame's band goes before the closing, which would join it to an item laid a millimetre or two from it,
    // and once more after it, for what the closing joined to the band's remains.
    const double band =
        page_scale > 0 ? p.edge_band_mm * page_scale / s.fx : p.edge_band_share * std::min(s.small.cols, s.small.rows);
    clear_edge_bands(mask, static_cast<int>(std::ceil(band)));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::Mat(), cv::Point(-1, -1), 2);
    clear_edge_bands(mask, static_cast<int>(std::ceil(band)));
    close_along_edges(mask, s.labels);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    mask.setTo(0);
    cv::drawContours(mask, contours, -1, cv::Scalar(255), cv::FILLED);
    // An outline with a gap left after the closing (a card shown only by its paper edge) encloses little of what
    // it spans: as cards are convex, its hull is filled instead.
    for (const auto& contour : contours) {
        std::vector<cv::Point> hull;
        cv::convexHull(contour, hull);
        if (cv::contourArea(contour) < p.hull_fill * cv::contourArea(hull)) {
            cv::fillConvexPoly(mask, hull, cv::Scalar(255));
        }
    }
    // Threads and specks hanging on a card are cut off before its outline is measured.
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    return mask;
}

// A box to refine, whether a short outline may then be extended to the card's size, and whether the page's edge
// or the end of the data crosses it (or it lies against them).
struct Part {
    Box box;
    bool extend;
    bool clipped;
};

// The boxes of the blobs that may be items: each blob's rectangle, touching cards cut apart by the card's shape.
std::vector<Part> item_boxes(const std::vector<std::vector<cv::Point>>& contours, const Search& s, cv::Size page,
                             double scale, double page_scale, const PreciseParameters& p) {
    const double page_area = static_cast<double>(page.width) * page.height;
    const double card_area = scale > 0 ? kCardShortMm * kCardLongMm * scale * scale : 0.01 * page_area / 0.8;
    std::vector<Part> parts;
    for (const auto& contour : contours) {
        const cv::RotatedRect r = card_rect(contour, s.small.size());
        const Box b = box_from(r, s);
        const double area = 4 * b.half_w * b.half_h;
        const double filled = cv::contourArea(contour) * s.fx * s.fy;
        // A card crossing the page's edge or the end of the decoded rows shows only a part.
        const bool clipped = touches_edge(cv::boundingRect(contour), s.small.size());
        if (filled < (clipped ? kMinCardPartMm / kCardLongMm : p.min_blob_card_share) * card_area) continue;
        if (filled > p.whole_page_share * page_area) continue;  // no lid to find cards on
        if (area > 0 && filled < p.min_rectangle_fill * area) continue;
        if (uniform(s.small, contour)) continue;
        for (const Box& part : split_by_shape(b, scale, p)) {
            const bool alone = std::none_of(part.seam.begin(), part.seam.end(), [](bool seam) { return seam; });
            // Only a scale known from the page tells a short outline: one estimated from the cards is not.
            // A card cut by the page's edge or the end of the data has no proportions to go by.
            parts.push_back({part, alone && (page_scale > 0 || !clipped), clipped});
        }
    }
    return parts;
}

}  // namespace

std::vector<CardOutline> find_cards_precise(const cv::Mat& page, const PreciseParameters& p, double pixels_per_mm) {
    CV_Assert(page.type() == CV_8UC3);
    if (page.cols < 8 || page.rows < 8) return {};
    Search s = model_lid(page);
    const double page_scale = pixels_per_mm > 0 ? pixels_per_mm : scale_from_page_size(page.cols, page.rows);
    cv::Mat mask = item_mask(s, p, page_scale);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    mask.release();
    // Page pixels per mm, 0 when unknown.
    const double scale = page_scale > 0 ? page_scale : estimate_scale(contours, s);
    const std::vector<Part> parts = item_boxes(contours, s, page.size(), scale, page_scale, p);

    // Each card's outline is fitted on its own, all at once.
    std::vector<CardOutline> cards(parts.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(parts.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const CardOutline card = refine(page, s, p, parts[i].box, 2 * std::max(s.fx, s.fy) + 1.5 * scale);
            cards[i] = parts[i].extend ? extend_to_card_size(page, card, page_scale) : card;
        }
    });
    std::vector<CardOutline> items;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (big_enough(cards[i], parts[i].clipped, page_scale, p)) items.push_back(cards[i]);
    }
    cards = std::move(items);
    reading_order(cards);
    return cards;
}

}  // namespace kartello::core
