/*
 * Reads a page, makes a mask by thresholding a blurred grey copy at a level chosen from one probe
 * pixel, and closes it with 8x8 passes. It keeps searching with fewer closing passes (and, on dark
 * pages, lower thresholds) until the accepted blobs' areas lie within a factor of 1.8 of each
 * other. The found rectangles are ordered in row pairs; each is straightened on a white canvas
 * twice the page's size, cut, turned upright, optionally bordered and written as JPEG. A CropData
 * record is kept per written card. A header that cannot be read gives an empty result and one
 * diagnostic line; OpenCV errors become CommandError.
 */
#include "core/reference/get_cards_literal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <opencv2/core.hpp>
#include "core/reference/cv_files.hpp"
#include <opencv2/imgproc.hpp>

#include "core/command_error.hpp"
#include "core/image_header.hpp"

namespace kartello::core::reference {
namespace {

// Nearest integer, ties away from zero, then saturated into 32 bits (NaN becomes 0).
std::int32_t round_to_i32(float v) {
    // NaN is handled first because every comparison with NaN is false, and casting it would be
    // undefined.
    if (std::isnan(v)) return 0;
    const double r = std::round(static_cast<double>(v));
    // Saturation is done in double before the cast; for example 3e9 becomes INT32_MAX.
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

// Takes 64 bits so that negating a difference of two saturated values cannot overflow; the result
// is then capped at INT32_MAX.
std::int32_t abs_i32(std::int64_t v) {
    v = v < 0 ? -v : v;
    return static_cast<std::int32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::int32_t>::max()));
}

// With an even 8x8 kernel the default anchor is (4,4) for both the dilation and the erosion, so
// MORPH_CLOSE moves the mask. The ShiftFree mode erodes with the reflected anchor (3,3), which
// cancels the move. Both modes run `n` iterations of each step.
void close_mask(const cv::Mat& mask, cv::Mat& closed, int n, Closing closing) {
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(8, 8), cv::Point(-1, -1));
    if (closing == Closing::Unbalanced) {
        cv::morphologyEx(mask, closed, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), n, cv::BORDER_CONSTANT,
                         cv::morphologyDefaultBorderValue());
        return;
    }
    cv::Mat dilated;
    cv::dilate(mask, dilated, kernel, cv::Point(4, 4), n, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::erode(dilated, closed, kernel, cv::Point(3, 3), n, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
}

std::vector<CropData> run(const std::string& path, std::int32_t border, std::int32_t margin,
                          const std::string& file_prefix, const std::string& out_path, std::ostream& diagnostics,
                          Closing closing) {
    // 1. Page size from the header.
    std::uint32_t W = 0, H = 0;
    try {
        // Only the header's size is taken here; W and H size the search region, the area limits
        // and the canvas.
        const ImageSize size = read_image_header(path);
        W = size.width;
        H = size.height;
    } catch (const std::exception& e) {
        diagnostics << "crop step error : " << e.what() << "\n";
        return {};
    }

    // 2. Decode and convert.
    cv::Mat page = kartello::cvfiles::imread(path, kartello::cvfiles::IMREAD_COLOR);
    cv::Mat grey;
    try {
        // An unreadable file makes imread return an empty picture, and cvtColor then throws, which
        // gives "convert error.".
        cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY, 0);
    } catch (const cv::Exception& e) {
        throw CommandError(std::string("convert error.") + e.what());
    }

    // 3. Probe (a one-pixel region, so that a tiny page fails with OpenCV's own check).
    const int p = grey(cv::Rect(20, 20, 1, 1)).at<std::uint8_t>(0, 0);

    // 4. Blur.
    cv::Mat blurred;
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);

    // 5. Colour region.
    const cv::Rect region(50, 50, static_cast<int>(static_cast<std::int64_t>(W) - 50),
                          static_cast<int>(static_cast<std::int64_t>(H) - 50));
    cv::Mat colour_region = page(region);
    if (colour_region.empty()) throw CommandError("the page is too small to hold a card");

    // Blob area limits are 1% and 20% of the page. For example, on a 2550 x 3508 page they are
    // about 89,454 and 1,789,080 px.
    const double min_area = 0.01 * static_cast<double>(W) * static_cast<double>(H);
    const double max_area = 0.2 * static_cast<double>(W) * static_cast<double>(H);

    // 6. Detection.
    std::vector<cv::RotatedRect> rects;
    std::vector<std::vector<cv::Point>> accepted;
    // `k` only affects dark pages (probe below 160), where the threshold runs 120, 110, … down to
    // 20 over 11 passes. On brighter pages the mask stays the same on every pass.
    double k = 20;
    bool complete = false;
    while (!complete) {
        cv::Mat mask;
        // Bright pages are inverted so that the darker cards become white; on dark pages the cards
        // are taken as the brighter parts.
        if (p >= 251) {
            cv::threshold(blurred, mask, 230, 255, cv::THRESH_BINARY_INV);
        } else if (p >= 201) {
            cv::threshold(blurred, mask, 200, 255, cv::THRESH_BINARY_INV);
        } else if (p >= 160) {
            cv::threshold(blurred, mask, 120, 255, cv::THRESH_BINARY_INV);
        } else {
            cv::threshold(blurred, mask, 140 - k, 255, cv::THRESH_BINARY);
        }
        // Closing passes go from 10 down to 3, which gives eight tries per threshold.
        std::int32_t n = 10;
        while (true) {
            rects.clear();
            accepted.clear();
            cv::Mat closed;
            close_mask(mask, closed, n, closing);
            std::vector<std::vector<cv::Point>> contours;
            // Contours are found inside the region, so their coordinates are relative to the
            // region, not to the page.
            cv::findContours(closed(region), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
            for (const auto& contour : contours) {
                const cv::RotatedRect rect = cv::minAreaRect(contour);
                const double area = cv::contourArea(contour, false);
                const cv::Rect box = rect.boundingRect();
                const std::int32_t bw = box.width, bh = box.height;
                // The first contour kept only has to reach the minimum area. Each later one must
                // also stay under the maximum area, have a bounding box of at least 50,000 px and
                // a side ratio of 2.5 or less. Which contour counts as first depends on
                // findContours' order.
                if (area < min_area) continue;
                if (!rects.empty()) {
                    if (area > max_area) continue;
                    if (static_cast<std::int32_t>(static_cast<std::uint32_t>(bw) * static_cast<std::uint32_t>(bh)) <
                        50000)
                        continue;
                    // For example, a 300 x 100 box is dropped because 300 > 250.
                    if (bw > bh && bw > static_cast<std::int32_t>(static_cast<float>(bh) * 2.5f)) continue;
                    if (bh > bw && bh > static_cast<std::int32_t>(static_cast<float>(bw) * 2.5f)) continue;
                }
                rects.push_back(rect);
                accepted.push_back(contour);
            }
            if (!accepted.empty()) {
                double smallest = std::numeric_limits<double>::infinity();
                double largest = -std::numeric_limits<double>::infinity();
                for (const auto& c : accepted) {
                    const double a = cv::contourArea(c, false);
                    smallest = std::min(smallest, a);
                    largest = std::max(largest, a);
                }
                // Areas of 100k and 170k pass (180k > 170k); areas of 100k and 200k lead to a try
                // with fewer closing passes.
                if (smallest * 1.8 > largest) {
                    complete = true;
                    break;
                }
            }
            // When no try passes, `rects` keeps the last try's blobs, and those are the ones cut.
            if (n >= 4) {
                --n;
            } else {
                break;
            }
        }
        if (complete) break;
        if (k > 110) break;
        k += 10;
    }

    // 7. Order: rows top to bottom, two per row, left to right.
    std::stable_sort(rects.begin(), rects.end(),
                     [](const cv::RotatedRect& a, const cv::RotatedRect& b) { return a.center.y < b.center.y; });
    for (std::size_t i = 0; i + 1 < rects.size(); i += 2) {
        if (rects[i + 1].center.x < rects[i].center.x) std::swap(rects[i], rects[i + 1]);
    }

    // 8. Straighten, cut and write each card.
    std::vector<CropData> records;
    std::int32_t c = 0;
    // The canvas side is twice the page's longer side, and the shift `d` is the difference of the
    // page's sides. For a 2550 x 3508 page, side is 7016 and d is 958.
    const std::uint32_t side_u = 2 * std::max(W, H);
    const int side = static_cast<int>(side_u);
    const std::uint32_t d = W > H ? W - H : H - W;
    for (const cv::RotatedRect& rect : rects) {
        // Every card turns about the same point, the centre of a region of (W-50) x (H-50),
        // computed in unsigned integers. Only the angle differs from card to card.
        const cv::Point2f centre(static_cast<float>((W - 50u) / 2u), static_cast<float>((H - 50u) / 2u));
        cv::Mat A = cv::getRotationMatrix2D(centre, rect.angle, 1.0);
        A.at<double>(0, 2) += static_cast<double>(d);
        A.at<double>(1, 2) += static_cast<double>(d);
        // The affine matrix gets a 0,0,1 last row, so warpPerspective does the same work as an
        // affine warp.
        cv::Mat M = cv::Mat::zeros(3, 3, CV_64F);
        A.copyTo(M(cv::Rect(0, 0, 3, 2)));
        M.at<double>(2, 2) = 1.0;

        cv::Mat canvas;
        cv::warpPerspective(colour_region, canvas, M, cv::Size(side, side), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            cv::Scalar::all(255));

        cv::Point2f pts[4];
        // After turning by the rectangle's own angle, its sides lie along the axes. Point 1 gives
        // the cut's corner, and the differences between points give its size; abs_i32 keeps both
        // non-negative.
        rect.points(pts);
        std::vector<cv::Point2f> corners(pts, pts + 4);
        std::vector<cv::Point2f> moved;
        cv::transform(corners, moved, A);

        const std::int32_t x = abs_i32(round_to_i32(moved[1].x));
        const std::int32_t y = abs_i32(round_to_i32(moved[1].y));
        const std::int32_t w = abs_i32(static_cast<std::int64_t>(round_to_i32(moved[3].x)) - round_to_i32(moved[0].x));
        const std::int32_t h = abs_i32(static_cast<std::int64_t>(round_to_i32(moved[2].y)) - round_to_i32(moved[0].y));

        cv::Mat crop = canvas(cv::Rect(x, y, w, h));
        const std::string name = file_prefix + std::to_string(c) + ".jpg";
        const std::string file = out_path + "/" + name;
        // An empty cut still uses up its number, so the files keep the numbering of the sorted
        // rectangles.
        if (crop.empty()) {
            ++c;
            continue;
        }
        cv::Mat upright;
        // A landscape cut is turned clockwise to portrait.
        if (w > h) {
            cv::rotate(crop, upright, cv::ROTATE_90_CLOCKWISE);
        } else {
            upright = crop;
        }
        cv::Mat out = upright;
        // Only the value 1 adds the black margin on each side.
        if (border == 1) {
            cv::copyMakeBorder(upright, out, margin, margin, margin, margin, cv::BORDER_CONSTANT | cv::BORDER_ISOLATED,
                               cv::Scalar(0, 0, 0, 0));
        }
        try {
            kartello::cvfiles::imwrite(file, out);
        } catch (const cv::Exception& e) {
            throw CommandError(std::string("save error ") + e.what());
        }
        // The record holds the position in region coordinates: the centre minus half the cut's
        // size. For a centre of (400.4, 600.6) and a 500 x 700 cut, that gives (150, 251).
        records.push_back(
            CropData{name, round_to_i32(rect.center.x) - w / 2, round_to_i32(rect.center.y) - h / 2, w, h});
        ++c;
    }
    return records;
}

}  // namespace

std::vector<CropData> get_cards_literal(const std::string& path, std::int32_t border, std::int32_t margin,
                                        const std::string& file_prefix, const std::string& out_path,
                                        std::ostream& diagnostics, Closing closing) {
    try {
        // CommandError from run passes through unchanged; OpenCV errors keep their message.
        return run(path, border, margin, file_prefix, out_path, diagnostics, closing);
    } catch (const cv::Exception& e) {
        throw CommandError(e.what());
    }
}

}  // namespace kartello::core::reference
