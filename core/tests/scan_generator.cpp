/*
 * Renders synthetic flatbed scans for the card finder's tests and benchmarks. A float canvas gets
 * the lid, its texture and grain, and the frame's shadow bands. Each card face is then drawn
 * upright, given rounded corners by a mask and warped onto the page, followed by dust, uneven lamp
 * light, optical blur and sensor noise. card_corners uses the same geometry as the warp, so the
 * truth quads match the rendered cards. make_scan_file encodes a page to PNG or JPEG and can cut
 * the JPEG short, recording how many rows still decode like the whole file; clipped_iou compares
 * outlines after clipping them to the page, and benchmark_pages and artefact_pages build seeded,
 * named sets of pages.
 */
#include "core/tests/scan_generator.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/reference/cv_files.hpp"
#include <opencv2/imgproc.hpp>

namespace kartello::core::testing {
namespace {

// Millimetres to pixels: 63 mm at 300 dpi is 63 * 300 / 25.4 ≈ 744.1, which callers round to 744.
double mm(double value_mm, double dpi) { return value_mm * dpi / 25.4; }

// The integer uniform range is half-open, so hi = 256 lets each channel reach 255.
cv::Scalar random_colour(cv::RNG& rng, int lo = 0, int hi = 256) {
    return {static_cast<double>(rng.uniform(lo, hi)), static_cast<double>(rng.uniform(lo, hi)),
            static_cast<double>(rng.uniform(lo, hi))};
}

// Card art: a gradient between two colours with shapes and fine texture on it.
void draw_art(cv::Mat& area, cv::RNG& rng) {
    const cv::Scalar a = random_colour(rng), b = random_colour(rng);
    for (int y = 0; y < area.rows; ++y) {
        // t runs from 0 on the top row to 1 on the bottom row; an area one row tall gets colour a
        // alone instead of a division by zero.
        const double t = area.rows > 1 ? static_cast<double>(y) / (area.rows - 1) : 0;
        area.row(y).setTo(a * (1 - t) + b * t);
    }
    const int shapes = rng.uniform(4, 10);
    for (int i = 0; i < shapes; ++i) {
        // max(1, ...) keeps each range at least one wide for an empty area.
        const cv::Point c(rng.uniform(0, std::max(1, area.cols)), rng.uniform(0, std::max(1, area.rows)));
        // The radius is between a twelfth and a third of the width; the +1 and +2 keep the range
        // non-empty on narrow areas, and shapes near the area's edges are clipped by it.
        const int r = rng.uniform(area.cols / 12 + 1, area.cols / 3 + 2);
        if (rng.uniform(0, 2) == 0) {
            cv::circle(area, c, r, random_colour(rng), cv::FILLED, cv::LINE_AA);
        } else {
            // A bar 2r wide and r tall, centred on c.
            cv::rectangle(area, cv::Rect(c.x - r, c.y - r / 2, 2 * r, r), random_colour(rng), cv::FILLED);
        }
    }
    // Same 8-bit type as the face, so cv::add saturates the sum at 255.
    cv::Mat texture(area.size(), area.type());
    cv::randn(texture, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::add(area, texture, area);
}

// Draws one upright face in 8-bit BGR, filling the whole rectangle; card_mask later rounds its
// corners.
cv::Mat draw_face(CardFace face, cv::Size size, double dpi, cv::Vec3b lid, cv::RNG& rng) {
    cv::Mat card(size, CV_8UC3);
    // A white face whose outer 2.5 mm is repainted two grey levels above the lid, so only its
    // inner part stands out from the lid.
    if (face == CardFace::LidBordered) {
        card = draw_face(CardFace::White, size, dpi, lid, rng);
        const int border = static_cast<int>(std::lround(mm(2.5, dpi)));
        const cv::Mat inside =
            card(cv::Rect(border, border, size.width - 2 * border, size.height - 2 * border)).clone();
        card.setTo(cv::Scalar(lid[0] + 2, lid[1] + 2, lid[2] + 2));
        inside.copyTo(card(cv::Rect(border, border, inside.cols, inside.rows)));
        return card;
    }
    // A 3 mm frame: lround(3 * 300 / 25.4) = 35 px at 300 dpi.
    const int frame = static_cast<int>(std::lround(mm(3, dpi)));
    const cv::Rect inner(frame, frame, size.width - 2 * frame, size.height - 2 * frame);
    switch (face) {
        case CardFace::White:
        case CardFace::Cream: {
            // The tone is drawn for Cream too, although Cream uses a fixed BGR colour, so both
            // faces use up the same random numbers.
            const int tone = rng.uniform(244, 253);
            card.setTo(face == CardFace::White ? cv::Scalar(tone, tone, tone) : cv::Scalar(198, 226, 240));
            cv::Mat art = card(cv::Rect(inner.x, inner.y, inner.width, inner.height / 2));
            draw_art(art, rng);
            // Up to five dark text bars, one frame apart, below the art; the loop stops once a bar
            // would reach the inner area's bottom edge.
            for (int line = 0; line < 5; ++line) {
                const int y = inner.y + inner.height / 2 + frame + line * frame;
                if (y + frame / 3 >= inner.br().y) break;
                cv::rectangle(card, cv::Rect(inner.x, y, rng.uniform(inner.width / 3, inner.width), frame / 3 + 1),
                              cv::Scalar(60, 60, 60), cv::FILLED);
            }
            break;
        }
        case CardFace::BlackFramed:
        case CardFace::ColourFramed: {
            if (face == CardFace::BlackFramed) {
                const int tone = rng.uniform(18, 30);
                card.setTo(cv::Scalar(tone, tone, tone));
            } else {
                // A random hue with strong saturation and mid brightness, converted through a 1x1
                // HSV image; OpenCV's 8-bit hue runs from 0 to 179.
                cv::Mat hsv(1, 1, CV_8UC3,
                            cv::Scalar(rng.uniform(0, 180), rng.uniform(150, 256), rng.uniform(90, 220)));
                cv::Mat bgr;
                cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
                card.setTo(cv::Scalar(bgr.at<cv::Vec3b>(0, 0)));
            }
            cv::Mat art = card(inner);
            draw_art(art, rng);
            // A light text box over the art, starting three quarters of the way down and a fifth
            // of the inner height tall.
            cv::rectangle(card, cv::Rect(inner.x, inner.y + inner.height * 3 / 4, inner.width, inner.height / 5),
                          cv::Scalar(235, 235, 235), cv::FILLED);
            break;
        }
        case CardFace::FullArt: {
            // Art from edge to edge, with no frame.
            draw_art(card, rng);
            break;
        }
    }
    return card;
}

// The card's outline as alpha, with the rounded corners of a trading card.
cv::Mat card_mask(cv::Size size, double dpi) {
    // The two overlapping rectangles cover everything but the four r by r corners, which the
    // circles of radius 3 mm then round off.
    cv::Mat mask(size, CV_8U, cv::Scalar(0));
    const int r = static_cast<int>(std::lround(mm(3, dpi)));
    cv::rectangle(mask, cv::Rect(r, 0, size.width - 2 * r, size.height), cv::Scalar(255), cv::FILLED);
    cv::rectangle(mask, cv::Rect(0, r, size.width, size.height - 2 * r), cv::Scalar(255), cv::FILLED);
    // Circle centres sit r pixels in from each side in index coordinates, so each arc meets the
    // straight edges.
    for (const cv::Point c : {cv::Point(r, r), cv::Point(size.width - 1 - r, r), cv::Point(r, size.height - 1 - r),
                              cv::Point(size.width - 1 - r, size.height - 1 - r)}) {
        cv::circle(mask, c, r, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    }
    return mask;
}

// Index-to-index affine map from the upright card onto the page.
cv::Matx23d card_to_page(const ScanCard& card, cv::Size size) {
    const double t = card.angle * CV_PI / 180, c = std::cos(t), s = std::sin(t);
    // continuous: p = centre + R (q - size / 2); index: p_i = p - 0.5, q = q_i + 0.5
    const double qx = 0.5 - size.width / 2.0, qy = 0.5 - size.height / 2.0;
    // At angle 0 this is a plain shift: with centre x 500 and width 744, card index 0 lands on
    // page index 128, and the card's left edge falls at continuous x 128, the same edge
    // card_corners reports.
    return {c, -s, card.centre.x + c * qx - s * qy - 0.5, s, c, card.centre.y + s * qx + c * qy - 0.5};
}

cv::Size oriented_size(const ScanCard& card, double dpi) {
    // Landscape swaps the upright card's width and height rather than adding 90 degrees to the
    // angle.
    const cv::Size s = card_size(dpi);
    return card.landscape ? cv::Size(s.height, s.width) : s;
}

}  // namespace

cv::Size card_size(double dpi) {
    // 63 x 88 mm rounded to whole pixels: 744 x 1039 at 300 dpi and 1488 x 2079 at 600.
    return {static_cast<int>(std::lround(mm(63, dpi))), static_cast<int>(std::lround(mm(88, dpi)))};
}

Quad card_corners(const ScanCard& card, double dpi) {
    const cv::Size size = oriented_size(card, dpi);
    const double t = card.angle * CV_PI / 180, c = std::cos(t), s = std::sin(t);
    Quad q;
    // Corners run top-left, top-right, bottom-right, bottom-left of the upright card, with the
    // same rotation as card_to_page, in continuous page coordinates.
    const cv::Point2d offsets[4] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    for (int i = 0; i < 4; ++i) {
        const double x = offsets[i].x * size.width, y = offsets[i].y * size.height;
        q[i] = card.centre + cv::Point2d(c * x - s * y, s * x + c * y);
    }
    return q;
}

cv::Mat render_scan(const ScanPage& page) {
    // Face choices, the frame tone and dust positions all come from this page-seeded generator.
    cv::RNG rng(page.seed);
    // Float, so grain, shadows and light can go below 0 or above 255 until the final saturating
    // conversion.
    cv::Mat canvas(page.height, page.width, CV_32FC3, cv::Scalar(page.lid[0], page.lid[1], page.lid[2]));
    if (!page.lid_image.empty()) {
        cv::Mat scanned;
        // A lid picture replaces the flat colour, resampled to the page size.
        cv::resize(page.lid_image, scanned, canvas.size(), 0, 0, cv::INTER_AREA);
        scanned.convertTo(canvas, CV_32FC3);
    }
    if (page.lid_texture > 0) {
        // Cloth or board: blotches of a few millimetres.
        cv::Mat coarse(std::max(2, page.height / static_cast<int>(mm(3, page.dpi))),
                       std::max(2, page.width / static_cast<int>(mm(3, page.dpi))), CV_32F);
        cv::randn(coarse, 0, page.lid_texture);
        cv::Mat texture;
        cv::resize(coarse, texture, canvas.size(), 0, 0, cv::INTER_CUBIC);
        cv::Mat channels[3] = {texture, texture, texture}, t3;
        cv::merge(channels, 3, t3);
        canvas += t3;
    }
    // Lid grain.
    cv::Mat grain(canvas.size(), CV_32FC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(1.5));
    canvas += grain;
    grain.release();

    // The frame's edge: a dark line fading into a shadow band, along the named edges, under what lies on the glass.
    if (page.edge_bands != 0) {
        const double depth = mm(page.edge_band_mm, page.dpi);
        const cv::Scalar frame = cv::Scalar::all(rng.uniform(20.0, 70.0));
        // Rows or columns d = 0 to ceil(depth) - 1 from the edge. share is 1 over the first third
        // of the band, then falls linearly to 0 at t = 1 (1 - (2/3) * 1.5); with a 30 px band, d =
        // 20 gives t ≈ 0.667 and share 0.5.
        for (int d = 0; d < static_cast<int>(std::ceil(depth)); ++d) {
            const double t = d / std::max(1.0, depth);
            const double share = d < depth / 3 ? 1.0 : 1.0 - (t - 1.0 / 3) * 1.5;  // dark, then fading
            const auto darken = [&](cv::Mat line) { line = line * (1 - share) + frame * share; };
            // Bits choose the edges: 1 top, 2 right, 4 bottom, 8 left; where two bands meet at a
            // corner, that corner is darkened twice.
            if (page.edge_bands & 1) darken(canvas.row(d));
            if (page.edge_bands & 4) darken(canvas.row(page.height - 1 - d));
            if (page.edge_bands & 8) darken(canvas.col(d));
            if (page.edge_bands & 2) darken(canvas.col(page.width - 1 - d));
        }
    }
    const cv::Rect whole(0, 0, page.width, page.height);
    for (const ScanCard& card : page.cards) {
        const cv::Size size = oriented_size(card, page.dpi);
        const cv::Mat face = draw_face(card.face, size, page.dpi, page.lid, rng);
        const cv::Mat mask = card_mask(size, page.dpi);
        const cv::Matx23d m = card_to_page(card, size);
        // Bounding box of the rotated corners, padded by 3 mm plus 4 px to leave room for the
        // shadow, blur and antialiasing, then cut to the page; a card wholly off the page is
        // skipped.
        cv::Rect box = cv::boundingRect(std::vector<cv::Point2f>{
            cv::Point2f(card_corners(card, page.dpi)[0]), cv::Point2f(card_corners(card, page.dpi)[1]),
            cv::Point2f(card_corners(card, page.dpi)[2]), cv::Point2f(card_corners(card, page.dpi)[3])});
        const int pad = static_cast<int>(mm(3, page.dpi)) + 4;
        box = cv::Rect(box.x - pad, box.y - pad, box.width + 2 * pad, box.height + 2 * pad) & whole;
        if (box.empty()) continue;
        // Moving the map into the box's coordinates means only the box is warped, not the whole
        // page.
        cv::Matx23d local = m;
        local(0, 2) -= box.x;
        local(1, 2) -= box.y;
        cv::Mat warped_face, warped_mask;
        // Outside the card the face warps to black, but the warped mask is 0 there, so the black
        // never shows.
        cv::warpAffine(face, warped_face, local, box.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::warpAffine(mask, warped_mask, local, box.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::Mat alpha;
        warped_mask.convertTo(alpha, CV_32F, 1.0 / 255);
        cv::Mat roi = canvas(box);
        if (page.shadows) {
            // Light from the lower right: a soft shadow up and to the left of the card.
            cv::Mat shadow;
            // The alpha is moved 0.4 mm on both axes and blurred with a 0.3 mm sigma, then dims
            // the lid by up to 30%; the card blended over it afterwards hides the part under
            // itself.
            const double shift = mm(0.4, page.dpi);
            const cv::Matx23d move(1, 0, -shift, 0, 1, -shift);
            cv::warpAffine(alpha, shadow, move, alpha.size());
            cv::GaussianBlur(shadow, shadow, cv::Size(0, 0), mm(0.3, page.dpi));
            cv::Mat dim;
            cv::Mat channels[3] = {shadow, shadow, shadow};
            cv::merge(channels, 3, dim);
            cv::multiply(roi, cv::Scalar::all(1) - dim * 0.3, roi);
        }
        cv::Mat face_f;
        warped_face.convertTo(face_f, CV_32FC3);
        // The cut edge of the card's board scans a little darker than its face: a rim of about 0.1 mm.
        {
            cv::Mat inner;
            // A 3x3 ellipse eroded lround(0.1 mm) times, at least once: 1 iteration at 300 dpi
            // (1.18) and 2 at 600 (2.36); alpha minus the eroded alpha is the rim, which is
            // darkened by 22%.
            cv::erode(alpha, inner, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)), cv::Point(-1, -1),
                      std::max(1, static_cast<int>(std::lround(mm(0.1, page.dpi)))));
            cv::Mat rim = alpha - inner;
            cv::Mat rim3;
            cv::Mat parts[3] = {rim, rim, rim};
            cv::merge(parts, 3, rim3);
            face_f = face_f.mul(cv::Scalar::all(1) - rim3 * 0.22);
        }
        cv::Mat a3;
        cv::Mat channels[3] = {alpha, alpha, alpha};
        cv::merge(channels, 3, a3);
        // A straight alpha blend: along the antialiased mask edge, card and lid mix in proportion
        // to alpha.
        roi = roi.mul(cv::Scalar::all(1) - a3) + face_f.mul(a3);
        roi.copyTo(canvas(box));
    }

    // Dust specks and hairs on the glass, in front of lid and cards alike.
    for (int i = 0; i < page.dust; ++i) {
        // Every third speck is a hair of 4 to 11 steps, each 1.5 mm long and turning by up to half
        // a radian.
        const cv::Point c(rng.uniform(0, page.width), rng.uniform(0, page.height));
        const double tone = rng.uniform(40.0, 160.0);
        if (i % 3 == 2) {
            std::vector<cv::Point> hair{c};
            double heading = rng.uniform(0.0, 2 * CV_PI);
            const int pieces = rng.uniform(4, 12);
            for (int k = 0; k < pieces; ++k) {
                heading += rng.uniform(-0.5, 0.5);
                hair.push_back(hair.back() + cv::Point(static_cast<int>(mm(1.5, page.dpi) * std::cos(heading)),
                                                       static_cast<int>(mm(1.5, page.dpi) * std::sin(heading))));
            }
            // 0.08 mm is under 2 px at both resolutions and truncates to 0 at 300 dpi, so hairs
            // are at least 1 px wide.
            cv::polylines(canvas, hair, false, cv::Scalar::all(tone), std::max(1, static_cast<int>(mm(0.08, page.dpi))),
                          cv::LINE_AA);
        } else {
            // Round specks with a radius of 0.1 to 0.4 mm, at least 1 px.
            cv::circle(canvas, c, std::max(1, static_cast<int>(mm(rng.uniform(0.1, 0.4), page.dpi))),
                       cv::Scalar::all(tone), cv::FILLED, cv::LINE_AA);
        }
    }
    if (page.uneven_light > 0) {
        // Darker toward the corners (the lamp's ends) and toward one side.
        cv::Mat light(canvas.size(), CV_32F);
        for (int y = 0; y < light.rows; ++y) {
            auto* l = light.ptr<float>(y);
            // u and v run from -1 to nearly 1 across the page. Light falls with squared distance
            // from the centre (0.6 at a corner) and linearly toward the right (0.4 at the right
            // edge), both scaled by uneven_light: with 0.2, the bottom-right corner gets 1 - 0.2 *
            // (0.6 + 0.4) = 0.8 and the top-left 0.88.
            const double v = 2.0 * y / light.rows - 1;
            for (int x = 0; x < light.cols; ++x) {
                const double u = 2.0 * x / light.cols - 1;
                l[x] = static_cast<float>(1 - page.uneven_light * (0.6 * (u * u + v * v) / 2 + 0.4 * (u + 1) / 2));
            }
        }
        cv::Mat channels[3] = {light, light, light};
        cv::Mat l3;
        cv::merge(channels, 3, l3);
        canvas = canvas.mul(l3);
    }
    // Scanner optics, then sensor noise.
    cv::GaussianBlur(canvas, canvas, cv::Size(0, 0), 0.6 * page.dpi / 300);
    cv::Mat noise(canvas.size(), CV_32FC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(page.noise));
    canvas += noise;
    cv::Mat out;
    // The conversion rounds and saturates to 0 to 255.
    canvas.convertTo(out, CV_8UC3);
    return out;
}

ScanFile make_scan_file(const ScanPage& page) {
    ScanFile file;
    const cv::Mat pixels = render_scan(page);
    // One truth quad per card, in page order, including cards partly off the page or below a cut.
    for (const ScanCard& card : page.cards) file.truth.push_back(card_corners(card, page.dpi));
    // PNG is lossless and never cut, so every row counts as complete.
    if (page.png) {
        kartello::cvfiles::imencode(".png", pixels, file.bytes, {kartello::cvfiles::IMWRITE_PNG_COMPRESSION, 1});
        file.complete_rows = page.height;
        return file;
    }
    kartello::cvfiles::imencode(".jpg", pixels, file.bytes, {kartello::cvfiles::IMWRITE_JPEG_QUALITY, page.quality});
    file.complete_rows = page.height;
    // With neither cut requested, the whole JPEG is returned.
    if (page.truncate <= 0 && page.truncate_row <= 0) return file;
    const cv::Mat whole = kartello::cvfiles::imdecode(file.bytes, kartello::cvfiles::IMREAD_COLOR);
    // The decodable rows of the file cut to `length` bytes: those it still decodes like the whole one (the same
    // data decodes to the same pixels; the last block row before the cut may differ slightly).
    const auto rows_of = [&](std::size_t length) {
        const std::vector<std::uint8_t> cut_bytes(file.bytes.begin(), file.bytes.begin() + length);
        const cv::Mat cut = kartello::cvfiles::imdecode(cut_bytes, kartello::cvfiles::IMREAD_COLOR);
        int rows = 0;
        while (rows < cut.rows && cv::norm(cut.row(rows), whole.row(rows), cv::NORM_INF) <= 24) ++rows;
        return rows;
    };
    // A fractional cut: truncate 0.6 on a 1,000,000-byte file keeps 600,000 bytes. A requested row
    // replaces this length.
    std::size_t length = static_cast<std::size_t>(file.bytes.size() * page.truncate);
    if (page.truncate_row > 0) {
        // The shortest file that still decodes down to the row.
        std::size_t lo = 1024, hi = file.bytes.size() - 2;
        while (hi - lo > 64) {
            const std::size_t mid = lo + (hi - lo) / 2;
            (rows_of(mid) >= page.truncate_row ? hi : lo) = mid;
        }
        length = hi;
    }
    file.bytes.resize(length);
    // Recounted for the final length rather than copied from truncate_row, so it can be larger
    // than the requested row.
    file.complete_rows = rows_of(length);
    return file;
}

std::vector<ScanCard> card_grid(const ScanPage& page, int cols, int rows, double angle, double gap_mm,
                                cv::Point2d origin_mm, CardFace face) {
    const cv::Size size = card_size(page.dpi);
    const double t = angle * CV_PI / 180, c = std::cos(t), s = std::sin(t);
    const double gap = mm(gap_mm, page.dpi);
    const cv::Point2d origin(mm(origin_mm.x, page.dpi), mm(origin_mm.y, page.dpi));
    std::vector<ScanCard> cards;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < cols; ++i) {
            // Centres in the grid's own frame. Column i sits (i + 0.5) card widths plus i gaps
            // from the origin: i = 1 with 744 px cards and a 10 mm (118.1 px) gap gives x = 1116 +
            // 118.1 = 1234.1. The whole grid is then turned by angle about the origin.
            const double x = (i + 0.5) * size.width + i * gap, y = (j + 0.5) * size.height + j * gap;
            ScanCard card;
            card.centre = origin + cv::Point2d(c * x - s * y, s * x + c * y);
            card.angle = angle;
            card.face = face;
            cards.push_back(card);
        }
    }
    return cards;
}

double overlap(const Quad& a, const Quad& b) {
    std::vector<cv::Point2f> pa(a.begin(), a.end()), pb(b.begin(), b.end()), inter;
    // The area of intersection of the two convex quads; with handleNested true, a quad lying
    // wholly inside the other still counts.
    return cv::intersectConvexConvex(pa, pb, inter, true);
}

namespace {

using Polygon = std::vector<cv::Point2d>;

// Counter-clockwise or clockwise alike: the absolute shoelace area.
double area_of(const Polygon& p) {
    double twice = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const cv::Point2d& a = p[i];
        const cv::Point2d& b = p[(i + 1) % p.size()];
        twice += a.x * b.y - a.y * b.x;
    }
    return std::abs(twice) / 2;
}

// Sutherland-Hodgman: `subject` clipped by the convex `clipper`. Exact for outlines that share or touch an edge,
// where OpenCV's intersectConvexConvex may answer nothing.
Polygon clip(Polygon subject, Polygon clipper) {
    // A degenerate clipper gives an empty result.
    if (area_of(clipper) <= 0) return {};
    // The clipper counter-clockwise in the usual orientation (positive shoelace sum).
    double twice = 0;
    for (std::size_t i = 0; i < clipper.size(); ++i) {
        twice +=
            clipper[i].x * clipper[(i + 1) % clipper.size()].y - clipper[i].y * clipper[(i + 1) % clipper.size()].x;
    }
    // The inside test below treats the left side of each edge as the interior, which is only
    // correct when the shoelace sum is positive; reversing handles either winding.
    if (twice < 0) std::reverse(clipper.begin(), clipper.end());
    // Each clipper edge cuts the running polygon in turn, and an empty polygon ends the loop
    // early.
    for (std::size_t e = 0; e < clipper.size() && !subject.empty(); ++e) {
        const cv::Point2d a = clipper[e], b = clipper[(e + 1) % clipper.size()];
        const auto inside = [&](const cv::Point2d& p) {
            // Points on an edge count as inside (>= 0), so outlines that touch keep their shared
            // boundary.
            return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) >= 0;
        };
        Polygon out;
        for (std::size_t i = 0; i < subject.size(); ++i) {
            const cv::Point2d p = subject[i], q = subject[(i + 1) % subject.size()];
            const bool pin = inside(p), qin = inside(q);
            if (pin) out.push_back(p);
            // Where edge pq crosses the clip line, the crossing p + t d comes from solving
            // cross(ab, p + t d - a) = 0; an edge parallel to the line (denom 0) adds p itself.
            if (pin != qin) {
                const cv::Point2d d = q - p, ab = b - a;
                const double denom = ab.x * d.y - ab.y * d.x;
                const double t = denom == 0 ? 0 : (ab.x * (a.y - p.y) - ab.y * (a.x - p.x)) / denom;
                out.push_back(p + d * t);
            }
        }
        subject = std::move(out);
    }
    return subject;
}

// The page in continuous coordinates, the same frame that card_corners uses.
Polygon page_rect(double width, double height) { return {{0, 0}, {width, 0}, {width, height}, {0, height}}; }

}  // namespace

double clipped_area(const Quad& q, double width, double height) {
    if (width <= 0 || height <= 0) return 0;
    // Only the quad's part inside the page counts: a 100 x 100 quad half over the left edge gives
    // 5000.
    return area_of(clip(Polygon(q.begin(), q.end()), page_rect(width, height)));
}

double clipped_iou(const Quad& a, const Quad& b, double width, double height) {
    if (width <= 0 || height <= 0) return 0;
    const Polygon ca = clip(Polygon(a.begin(), a.end()), page_rect(width, height));
    const Polygon cb = clip(Polygon(b.begin(), b.end()), page_rect(width, height));
    const double area_a = area_of(ca), area_b = area_of(cb);
    // An outline wholly off the page, or degenerate, scores 0 rather than dividing by zero.
    if (area_a <= 0 || area_b <= 0) return 0;
    const double both = area_of(clip(ca, cb));
    // Intersection over union of the parts on the page: two 100 x 100 squares offset by 50 px
    // share 5000, giving 5000 / (10000 + 10000 - 5000) ≈ 0.333.
    return both / (area_a + area_b - both);
}

std::vector<std::pair<std::string, ScanPage>> benchmark_pages(unsigned seed) {
    struct Lid {
        const char* name;
        cv::Vec3b colour;
    };
    // Lid colours are in BGR order.
    const Lid lids[] = {{"white", {246, 246, 246}}, {"cream", {214, 232, 242}}, {"grey", {128, 128, 128}},
                        {"dark", {42, 40, 38}},     {"black", {12, 12, 12}},    {"blue", {120, 62, 28}}};
    const CardFace faces[] = {CardFace::White, CardFace::Cream, CardFace::BlackFramed, CardFace::ColourFramed,
                              CardFace::FullArt};
    cv::RNG rng(seed);
    std::vector<std::pair<std::string, ScanPage>> pages;
    auto mixed_faces = [&](std::vector<ScanCard>& cards) {
        for (ScanCard& c : cards) c.face = faces[rng.uniform(0, 5)];
    };
    // 48 pages: the lid changes every page (n % 6) and the situation every six pages, so each of
    // the 8 kinds gets all six lids once; every fourth page (n % 4 == 3) is at 600 dpi.
    for (int n = 0; n < 48; ++n) {
        const Lid& lid = lids[n % 6];
        ScanPage page;
        // Pages here are seeded seed * 1000 + n; the strip and bordered pages below continue at 48
        // to 53.
        page.seed = seed * 1000 + static_cast<unsigned>(n);
        page.lid = lid.colour;
        const int kind = (n / 6) % 8;  // the situation
        const bool high = n % 4 == 3;  // 600 dpi
        // Feeder pages are 3 x 4 inches, all others US letter (2550 x 3300 px at 300 dpi).
        const bool feeder = kind == 6;
        page.dpi = high ? 600 : 300;
        page.width = static_cast<int>(std::lround((feeder ? 3.0 : 8.5) * page.dpi));
        page.height = static_cast<int>(std::lround((feeder ? 4.0 : 11.0) * page.dpi));
        page.noise = rng.uniform(1.5, 4.0);
        page.quality = rng.uniform(75, 96);
        // Only lids whose first (blue) channel is above 100 can get shadows; on other lids the
        // second draw is skipped by &&, which shifts every later random number on that page.
        page.shadows = lid.colour[0] > 100 && rng.uniform(0, 2) == 0;
        page.uneven_light = rng.uniform(0, 3) == 0 ? rng.uniform(0.05, 0.25) : 0;
        std::string what;
        switch (kind) {
            case 0:  // a tidy grid, slightly turned
                page.cards = card_grid(page, 2, 2, rng.uniform(-2.0, 2.0), rng.uniform(8.0, 20.0),
                                       {rng.uniform(10.0, 30.0), rng.uniform(10.0, 30.0)}, CardFace::White);
                what = "grid";
                break;
            case 1:  // strongly turned, loose
                for (int i = 0; i < 3; ++i) {
                    ScanCard c;
                    // Two columns 100 mm apart and rows 80 mm apart; the third card, lower left,
                    // is landscape.
                    c.centre = {mm(45 + (i % 2) * 100.0, page.dpi), mm(65 + i * 80.0, page.dpi)};
                    c.angle = rng.uniform(-15.0, 15.0);
                    c.landscape = i == 2;
                    page.cards.push_back(c);
                }
                what = "turned";
                break;
            case 2:  // touching or up to 2 mm apart
                page.cards = card_grid(page, 3, 1, rng.uniform(-6.0, 6.0), n % 12 < 6 ? 0.0 : rng.uniform(0.3, 2.0),
                                       {rng.uniform(12.0, 18.0), rng.uniform(30.0, 60.0)}, CardFace::White);
                what = "touching";
                break;
            case 3: {  // near the edges
                const cv::Size s = card_size(page.dpi);
                // Two upright cards 0 to 2 mm from the page edges, one at the top-left corner and
                // one at the bottom-right.
                const double e = mm(rng.uniform(0.0, 2.0), page.dpi);
                for (const cv::Point2d c :
                     {cv::Point2d(e + s.width / 2.0, e + s.height / 2.0),
                      cv::Point2d(page.width - e - s.width / 2.0, page.height - e - s.height / 2.0)}) {
                    ScanCard card;
                    card.centre = c;
                    page.cards.push_back(card);
                }
                what = "edges";
                break;
            }
            case 4: {  // over a corner, and one more card
                const cv::Size s = card_size(page.dpi);
                ScanCard corner;
                // The centre lies 0.25 to 0.45 of the card's size from the origin, less than half,
                // so the card hangs over the top-left corner.
                corner.centre = {s.width * rng.uniform(0.25, 0.45), s.height * rng.uniform(0.25, 0.45)};
                corner.angle = rng.uniform(-10.0, 10.0);
                ScanCard other;
                other.centre = {page.width * 0.6, page.height * 0.5};
                other.angle = rng.uniform(-8.0, 8.0);
                page.cards = {corner, other};
                what = "corner";
                break;
            }
            case 5:  // cut-off file
                page.cards = card_grid(page, 2, 2, rng.uniform(-3.0, 3.0), 15, {20, 20}, CardFace::White);
                page.truncate = rng.uniform(0.45, 0.75);
                what = "truncated";
                break;
            case 6: {  // feeder page: one card, nearly upright
                ScanCard c;
                c.centre = {page.width / 2.0 + rng.uniform(-10.0, 10.0), page.height / 2.0 + rng.uniform(-10.0, 10.0)};
                c.angle = rng.uniform(-2.0, 2.0);
                page.cards = {c};
                what = "feeder";
                break;
            }
            default:  // six cards, mixed, shadows and light
                page.cards = card_grid(page, 3, 2, rng.uniform(-1.5, 1.5), rng.uniform(2.0, 5.0),
                                       {rng.uniform(5.0, 7.0), rng.uniform(10.0, 40.0)}, CardFace::White);
                page.uneven_light = 0.2;
                what = "six";
                break;
        }
        mixed_faces(page.cards);
        // n = 13 is a touching page on the cream lid at 300 dpi.
        page.png = n == 13;  // one PNG page named .jpg
        pages.emplace_back(
            std::to_string(n) + "-" + what + "-" + lid.name + "-" + std::to_string(static_cast<int>(page.dpi)), page);
    }
    // Cut-off files whose data ends this deep into the lower row of cards: below the finder's minimum part, a
    // little above it, and well above it.
    const double depths[] = {2.5, 6.0, 12.0, 40.0};
    for (int k = 0; k < 4; ++k) {
        // Lids 1, 3, 5 and 1 (cream, dark, blue, cream), alternating between 300 and 600 dpi.
        const Lid& lid = lids[(2 * k + 1) % 6];
        ScanPage page;
        page.seed = seed * 1000 + 48 + static_cast<unsigned>(k);
        page.lid = lid.colour;
        page.dpi = k % 2 == 1 ? 600 : 300;
        page.width = static_cast<int>(std::lround(8.5 * page.dpi));
        page.height = static_cast<int>(std::lround(11.0 * page.dpi));
        page.noise = rng.uniform(1.5, 4.0);
        page.quality = rng.uniform(75, 96);
        page.cards = card_grid(page, 2, 2, rng.uniform(-2.0, 2.0), rng.uniform(8.0, 15.0),
                               {rng.uniform(15.0, 25.0), rng.uniform(15.0, 25.0)}, CardFace::White);
        mixed_faces(page.cards);
        double top = page.height;
        // card_grid lists rows in order, so cards 2 and 3 are the lower row; top is the highest
        // corner of either.
        for (std::size_t c = 2; c < page.cards.size(); ++c) {
            for (const cv::Point2d& p : card_corners(page.cards[c], page.dpi)) top = std::min(top, p.y);
        }
        // The data must decode down to this row: a top of 1500 at 300 dpi with a 6 mm depth gives
        // 1500 + 70.9, rounded to 1571.
        page.truncate_row = static_cast<int>(std::lround(top + mm(depths[k], page.dpi)));
        std::ostringstream name;
        name << 48 + k << "-strip-" << depths[k] << "mm-" << lid.name << "-" << static_cast<int>(page.dpi);
        pages.emplace_back(name.str(), page);
    }
    // Cards whose outer border is nearly the lid's colour, on dark and black lids.
    for (int k = 0; k < 2; ++k) {
        // Lids 3 and 4: dark and black.
        const Lid& lid = lids[3 + k];
        ScanPage page;
        page.seed = seed * 1000 + 52 + static_cast<unsigned>(k);
        page.lid = lid.colour;
        page.dpi = k == 1 ? 600 : 300;
        page.width = static_cast<int>(std::lround(8.5 * page.dpi));
        page.height = static_cast<int>(std::lround(11.0 * page.dpi));
        page.noise = rng.uniform(1.5, 4.0);
        page.quality = rng.uniform(75, 96);
        page.cards = card_grid(page, 2, 1, rng.uniform(-3.0, 3.0), rng.uniform(10.0, 30.0),
                               {rng.uniform(15.0, 40.0), rng.uniform(15.0, 80.0)}, CardFace::LidBordered);
        pages.emplace_back(
            std::to_string(52 + k) + "-bordered-" + lid.name + "-" + std::to_string(static_cast<int>(page.dpi)), page);
    }
    return pages;
}

}  // namespace kartello::core::testing

namespace kartello::core::testing {

// Pages with flatbed artefacts: frame bands, dust and hairs, textured or scanned lids, cards flush
// with the edges, and empty glass. Kinds cycle with n % kinds, and each block of kinds pages
// changes one setting: block 0 white, 1 grey lid, 2 textured, 3 at 600 dpi. The two scanned-lid
// kinds appear only when a lid picture is given, which makes 24 or 32 pages.
std::vector<std::pair<std::string, ScanPage>> artefact_pages(unsigned seed, const cv::Mat& scanned_lid) {
    const CardFace faces[] = {CardFace::White, CardFace::Cream, CardFace::BlackFramed, CardFace::ColourFramed,
                              CardFace::FullArt};
    // A different seed from benchmark_pages' generator for the same argument.
    cv::RNG rng(seed + 500);
    std::vector<std::pair<std::string, ScanPage>> pages;
    const int kinds = scanned_lid.empty() ? 6 : 8;
    for (int n = 0; n < 4 * kinds; ++n) {
        const int kind = n % kinds;
        ScanPage page;
        page.seed = seed * 1000 + 600 + static_cast<unsigned>(n);
        page.dpi = n / kinds == 3 ? 600 : 300;
        // The whole glass of a usual flatbed: 216 x 297 mm.
        page.width = static_cast<int>(std::lround(8.5 * page.dpi));
        // 11.69 inches: 3507 px at 300 dpi, 7014 at 600.
        page.height = static_cast<int>(std::lround(11.69 * page.dpi));
        page.noise = rng.uniform(1.5, 3.5);
        page.quality = rng.uniform(80, 96);
        const bool grey = n / kinds == 1;
        page.lid = grey ? cv::Vec3b(128, 128, 128) : cv::Vec3b(244, 244, 244);
        page.lid_texture = n / kinds == 2 ? 6 : 0;
        // The top band always, and the left band on about half the pages.
        page.edge_bands = 1 | (rng.uniform(0, 2) == 0 ? 8 : 0);
        page.edge_band_mm = rng.uniform(0.3, 2.5);
        page.dust = rng.uniform(5, 30);
        const cv::Size s = card_size(page.dpi);
        const auto card = [&](cv::Point2d centre, double angle, bool landscape = false) {
            ScanCard c;
            c.centre = centre;
            c.angle = angle;
            c.landscape = landscape;
            c.face = faces[rng.uniform(0, 5)];
            return c;
        };
        std::string what;
        switch (kind) {
            case 0:  // against the left edge, the usual way to square a card
                // x = half the card's width puts the upright card flush with the left edge.
                page.cards = {card({s.width / 2.0, mm(rng.uniform(20.0, 150.0), page.dpi)}, 0),
                              card({page.width * 0.65, page.height * 0.6}, rng.uniform(-3.0, 3.0))};
                what = "flush-edge";
                break;
            case 1:  // in the top-left corner, flush with both edges, and one in the opposite corner
                page.cards = {card({s.width / 2.0, s.height / 2.0}, 0),
                              card({page.width - s.height / 2.0, page.height - s.width / 2.0}, 0, true)};
                what = "flush-corner";
                break;
            case 2:  // nothing on the glass but dust and hairs
                page.dust = rng.uniform(20, 60);
                what = "empty";
                break;
            case 3: {  // turned up to a quarter turn
                // Three angle ranges reaching 90 degrees; the middle card is landscape.
                const double angles[] = {rng.uniform(20.0, 40.0), rng.uniform(40.0, 50.0), rng.uniform(50.0, 90.0)};
                for (int i = 0; i < 3; ++i) {
                    page.cards.push_back(
                        card({mm(60 + (i % 2) * 90.0, page.dpi), mm(65 + i * 82.0, page.dpi)}, angles[i], i == 1));
                }
                what = "turned";
                break;
            }
            case 4:  // six 2-7 mm apart
                page.cards = card_grid(page, 3, 2, rng.uniform(-2.0, 2.0), rng.uniform(2.0, 7.0),
                                       {rng.uniform(5.0, 8.0), rng.uniform(20.0, 60.0)}, CardFace::White);
                for (ScanCard& c : page.cards) c.face = faces[rng.uniform(0, 5)];
                what = "close";
                break;
            case 5:  // the frame's band along two edges, a card flush against the other two
                // Bands on the top and left; the first card touches the right and bottom edges,
                // away from the bands.
                page.edge_bands = 1 | 8;
                page.edge_band_mm = rng.uniform(1.5, 3.0);
                page.cards = {card({page.width - s.width / 2.0, page.height - s.height / 2.0}, 0),
                              card({page.width * 0.4, page.height * 0.35}, rng.uniform(-10.0, 10.0))};
                what = "bands";
                break;
            case 6:  // on the scanned lid, one card against its edge
                page.lid_image = scanned_lid;
                page.edge_bands = 0;
                page.cards = {card({s.width / 2.0, page.height * 0.3}, 0),
                              card({page.width * 0.6, page.height * 0.7}, rng.uniform(-30.0, 30.0))};
                what = "scanned-lid";
                break;
            default:  // the scanned lid, empty
                page.lid_image = scanned_lid;
                page.edge_bands = 0;
                what = "scanned-lid-empty";
                break;
        }
        // The label checks scanned first, then grey, then textured, so a scanned-lid page in the
        // grey or textured block is still named scanned.
        const char* lid = !page.lid_image.empty() ? "scanned"
                          : grey                  ? "grey"
                          : page.lid_texture > 0  ? "textured"
                                                  : "white";
        pages.emplace_back(
            std::to_string(n) + "-" + what + "-" + lid + "-" + std::to_string(static_cast<int>(page.dpi)), page);
    }
    return pages;
}

}  // namespace kartello::core::testing
