#include "core/card_extraction.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string_view>

#include <opencv2/imgproc.hpp>

#include "core/card_filters.hpp"
#include "core/card_jpeg.hpp"
#include "core/command_error.hpp"
#include "core/crop_warp.hpp"
#include "core/detection_region.hpp"
#include "core/image_codec.hpp"
#include "core/side_thread.hpp"
#include "platform/safe_write.hpp"

namespace kartello::core {

void require_plain_prefix(const std::string& prefix) {
    if (prefix.find_first_of(std::string("/\\\0", 3)) != std::string::npos || prefix.find("..") != std::string::npos)
        throw CommandError("the file prefix must be a plain name, without \"/\", \"\\\", \"..\" or NUL characters");
}

std::int32_t round_to_i32(float value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(static_cast<double>(value));
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(lo)) return lo;
    if (r >= static_cast<double>(hi)) return hi;
    return static_cast<std::int32_t>(r);
}

namespace {

std::int32_t saturated_abs(std::int64_t v) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(v < 0 ? -v : v, std::numeric_limits<std::int32_t>::max()));
}

bool inside(const cv::Rect& box, int side) {
    return box.x >= 0 && box.y >= 0 && box.width >= 0 && box.height >= 0 &&
           static_cast<std::int64_t>(box.x) + box.width <= side &&
           static_cast<std::int64_t>(box.y) + box.height <= side;
}

}  // namespace

int straightening_side(std::uint32_t width, std::uint32_t height) {
    return static_cast<int>(2u * std::max(width, height));
}

cv::Mat straightening_matrix(std::uint32_t width, std::uint32_t height, float angle) {
    // The centre uses unsigned halving, as the page size is unsigned.
    const cv::Point2f centre(static_cast<float>((width - 50u) / 2u), static_cast<float>((height - 50u) / 2u));
    cv::Mat matrix = cv::getRotationMatrix2D(centre, angle, 1.0);
    const std::uint32_t d = width > height ? width - height : height - width;
    matrix.at<double>(0, 2) += static_cast<double>(d);
    matrix.at<double>(1, 2) += static_cast<double>(d);
    return matrix;
}

cv::Rect crop_box(const cv::RotatedRect& rect, const cv::Mat& matrix) {
    cv::Point2f pts[4];
    rect.points(pts);  // bottom-left, top-left, top-right, bottom-right
    const std::vector<cv::Point2f> corners(pts, pts + 4);
    std::vector<cv::Point2f> q;
    cv::transform(corners, q, matrix);
    const std::int32_t x = saturated_abs(round_to_i32(q[1].x));
    const std::int32_t y = saturated_abs(round_to_i32(q[1].y));
    const std::int32_t w = saturated_abs(static_cast<std::int64_t>(round_to_i32(q[3].x)) - round_to_i32(q[0].x));
    const std::int32_t h = saturated_abs(static_cast<std::int64_t>(round_to_i32(q[2].y)) - round_to_i32(q[0].y));
    return {x, y, w, h};
}

namespace {

cv::Matx33d perspective_of(const cv::Mat& matrix) {
    return {matrix.at<double>(0, 0),
            matrix.at<double>(0, 1),
            matrix.at<double>(0, 2),
            matrix.at<double>(1, 0),
            matrix.at<double>(1, 1),
            matrix.at<double>(1, 2),
            0,
            0,
            1};
}

}  // namespace

Corners outline_on_page(const cv::Mat& matrix, const cv::Rect& box) {
    cv::Mat back;
    cv::invertAffineTransform(matrix, back);
    // Canvas pixel i takes the region's pixel back(i); edges sit half a pixel before the centres on both sides,
    // and the region starts at the detection origin of the page.
    const double x0 = box.x, y0 = box.y, x1 = box.x + box.width, y1 = box.y + box.height;
    const double edges[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    Corners corners{};
    for (int i = 0; i < 4; ++i) {
        const double cx = edges[i][0] - 0.5, cy = edges[i][1] - 0.5;
        corners[i][0] =
            back.at<double>(0, 0) * cx + back.at<double>(0, 1) * cy + back.at<double>(0, 2) + 0.5 + kDetectionOriginPx;
        corners[i][1] =
            back.at<double>(1, 0) * cx + back.at<double>(1, 1) * cy + back.at<double>(1, 2) + 0.5 + kDetectionOriginPx;
    }
    return corners;
}

cv::Mat straightened_crop(const cv::Mat& colour_region, const cv::Mat& matrix, int side, const cv::Rect& box) {
    // Only the crop box of the straightening canvas is computed; the pixels are the canvas's own.
    return warp_crop(colour_region, perspective_of(matrix), cv::Size(side, side), box);
}

namespace {

// A card being cut, with what the rendering gives.
struct CardJob {
    CardCut cut;
    std::vector<std::uint8_t> jpeg;
    std::string error;
    bool save_error = false;
};

// The crop, turned upright and framed as asked, encoded as card files are (card_jpeg.hpp), stating the page's
// resolution when it is known.
// Runs on a worker thread, so every failure is kept for the caller rather than thrown.
void render(CardJob& job, const cv::Mat& source, std::int32_t border, std::int32_t margin, PixelDensity density) {
    cv::Mat card;
    try {
        const CardCut& cut = job.cut;
        const bool turn = cut.box.width > cut.box.height;
        if (border == 1 && margin >= 0) {
            // What copyMakeBorder gives: black all round, the (turned) card inside. An upright card is
            // straightened into place, a turned one turned into place.
            const cv::Size inner = turn ? cv::Size(cut.box.height, cut.box.width) : cut.box.size();
            cv::Mat framed(inner.height + 2 * margin, inner.width + 2 * margin, CV_8UC3);
            framed.rowRange(0, margin).setTo(cv::Scalar::all(0));
            framed.rowRange(framed.rows - margin, framed.rows).setTo(cv::Scalar::all(0));
            framed.colRange(0, margin).setTo(cv::Scalar::all(0));
            framed.colRange(framed.cols - margin, framed.cols).setTo(cv::Scalar::all(0));
            cv::Mat inside = framed(cv::Rect(margin, margin, inner.width, inner.height));
            if (turn) {
                rotate_clockwise(warp_crop(source, cut.to_canvas, cut.canvas, cut.box), inside);
            } else {
                warp_crop_into(source, cut.to_canvas, cut.canvas, cut.box, inside);
            }
            card = std::move(framed);
        } else {
            card = warp_crop(source, cut.to_canvas, cut.canvas, cut.box);
            if (turn) {
                cv::Mat turned;
                rotate_clockwise(card, turned);
                card = std::move(turned);
            }
            if (border == 1) {  // a negative margin: copyMakeBorder reports it
                cv::Mat framed;
                cv::copyMakeBorder(card, framed, margin, margin, margin, margin,
                                   cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, cv::Scalar(0, 0, 0, 0));
                card = std::move(framed);
            }
        }
    } catch (const std::exception& e) {  // cv::Exception, or no memory left
        job.error = e.what();
        return;
    }
    try {
        job.jpeg = encode_card_jpeg(card, density);
    } catch (const std::exception& e) {
        job.error = e.what();
        job.save_error = true;
    }
}

// Like imwrite after a successful encode, a file that cannot be created or written is not an error of the
// command; but the card goes through the safe write, so a failure part way (a full disk, a kill) leaves the
// card whole or absent, never the start of a picture. Answers whether the file was written.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    try {
        platform::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                             platform::WriteMode::Replace);
        return true;
    } catch (const platform::WriteError&) {
        return false;
    }
}

}  // namespace

std::vector<std::uint8_t> encode_card(const cv::Mat& source, const CardCut& cut, std::int32_t border,
                                      std::int32_t margin, PixelDensity density) {
    CardJob job{cut, {}, {}, false};
    render(job, source, border, margin, density);
    if (!job.error.empty()) throw CommandError(job.save_error ? "save error " + job.error : job.error);
    return std::move(job.jpeg);
}

CardCut cut_between(const Corners& corners, cv::Size page, cv::Size size, CropData record) {
    const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
    const cv::Point2f upright[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    cv::Point2f on_page[4];
    for (int i = 0; i < 4; ++i)
        on_page[i] = cv::Point2f(static_cast<float>(corners[i][0]), static_cast<float>(corners[i][1]));
    const cv::Matx33d card_to_page(cv::getPerspectiveTransform(upright, on_page));
    const cv::Matx33d to_index(1, 0, -0.5, 0, 1, -0.5, 0, 0, 1), from_index(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
    const cv::Matx33d page_to_card = (to_index * card_to_page * from_index).inv();
    return CardCut{page_to_card, size, cv::Rect(0, 0, size.width, size.height), std::move(record),
                   PageOutline{corners, page.width, page.height}};
}

std::vector<CropData> write_cards(const cv::Mat& source, std::vector<CardCut> cuts, std::int32_t border,
                                  std::int32_t margin, const std::string& out_path, PixelDensity density) {
    std::vector<CardJob> jobs;
    jobs.reserve(cuts.size());
    for (CardCut& cut : cuts) jobs.push_back(CardJob{std::move(cut), {}, {}, false});

    // Cards are cut and encoded side by side; the files are then written in card order.
    // A few threads take the cards in turn, so that a page of many small cards never holds more
    // than a few card images at once.
    std::atomic<std::size_t> next{0};
    auto take_cards = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) render(jobs[i], source, border, margin, density);
    };
    const std::size_t helpers = std::min<std::size_t>(jobs.size(), 4) - (jobs.empty() ? 0 : 1);
    run_side_by_side(helpers, take_cards);

    std::vector<CropData> records;
    for (CardJob& job : jobs) {
        if (!job.error.empty()) throw CommandError(job.save_error ? "save error " + job.error : job.error);
        const std::string path = out_path + "/" + job.cut.record.name;
        if (write_file(path, job.jpeg) && job.cut.outline) note_card_outline(path, *job.cut.outline);
        job.jpeg = {};
        records.push_back(job.cut.record);
    }
    return records;
}

std::vector<CropData> extract_cards(const cv::Mat& colour_region, std::uint32_t width, std::uint32_t height,
                                    const std::vector<cv::RotatedRect>& rects, std::int32_t border, std::int32_t margin,
                                    const std::string& file_prefix, const std::string& out_path, PixelDensity density) {
    const int side = straightening_side(width, height);
    // The region lies in the decoded page, whose size the outlines carry.
    cv::Size page;
    cv::Point offset;
    colour_region.locateROI(page, offset);

    // Plan in card order up to the first card that cannot be cut; that card's failure is raised
    // once the cards before it are written, as cutting them one by one would do.
    std::vector<CardCut> cuts;
    std::string stop;
    std::int32_t number = 0;
    for (const cv::RotatedRect& rect : rects) {
        const cv::Mat matrix = straightening_matrix(width, height, rect.angle);
        const cv::Rect box = crop_box(rect, matrix);
        if (!inside(box, side)) {
            stop = "card box (" + std::to_string(box.x) + ", " + std::to_string(box.y) + ", " +
                   std::to_string(box.width) + " x " + std::to_string(box.height) +
                   ") lies outside the straightened page of side " + std::to_string(side);
            break;
        }
        const std::string name = file_prefix + std::to_string(number) + ".jpg";
        ++number;
        if (box.empty()) continue;  // an empty box still uses up its number
        cuts.push_back(CardCut{perspective_of(matrix), cv::Size(side, side), box,
                               CropData{name, round_to_i32(rect.center.x) - box.width / 2,
                                        round_to_i32(rect.center.y) - box.height / 2, box.width, box.height},
                               PageOutline{outline_on_page(matrix, box), page.width, page.height}});
    }
    std::vector<CropData> records = write_cards(colour_region, std::move(cuts), border, margin, out_path, density);
    if (!stop.empty()) throw CommandError(stop);
    return records;
}

}  // namespace kartello::core
