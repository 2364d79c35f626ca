#pragma once
// Straightening, cutting, framing and writing the detected cards.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/card_outline.hpp"
#include "core/crop_data.hpp"
#include "core/jpeg_density.hpp"

namespace kartello::core {

// The prefix begins each card's file name inside outPath: anything that could lead out of that folder is
// refused with a CommandError.
void require_plain_prefix(const std::string& prefix);

// Nearest integer with ties away from zero, saturated into 32 bits; NaN gives 0.
std::int32_t round_to_i32(float value);

// Side of the square straightening canvas: 2 x max(W, H).
int straightening_side(std::uint32_t width, std::uint32_t height);

// The 2x3 (CV_64F) rotation by `angle` about the detection region's centre, moved by |W - H|.
cv::Mat straightening_matrix(std::uint32_t width, std::uint32_t height, float angle);

// The card's upright box on the straightening canvas. It may be empty or reach outside the canvas.
cv::Rect crop_box(const cv::RotatedRect& rect, const cv::Mat& matrix);

// The turned box on the page (not the detection region) whose straightening gives `box` of the canvas.
Corners outline_on_page(const cv::Mat& matrix, const cv::Rect& box);

// The pixels of the straightening canvas inside `box` (which must lie inside the canvas).
cv::Mat straightened_crop(const cv::Mat& colour_region, const cv::Mat& matrix, int side, const cv::Rect& box);

// One card to cut from a source image: the part `box` of the canvas (of size `canvas`) onto which `to_canvas`
// maps the source, with pixels from outside the source white. `record` is what the command answers for it;
// `outline` the box on the page, noted beside the card file once it is written.
struct CardCut {
    cv::Matx33d to_canvas;
    cv::Size canvas;
    cv::Rect box;
    CropData record;
    std::optional<PageOutline> outline;
};

// The cut that maps the turned box `corners` (continuous page positions, in the card's own order) of a page of
// `page` size onto an upright card of `size`. The pixel centres of both sit at .5, so the warp maps pixel indices.
CardCut cut_between(const Corners& corners, cv::Size page, cv::Size size, CropData record);

// The card of `cut`, turned upright when landscape and framed as `border` and `margin` ask, as the JPEG bytes of
// every card file, stating `density` when it is known. Throws CommandError ("save error " for the encoder).
std::vector<std::uint8_t> encode_card(const cv::Mat& source, const CardCut& cut, std::int32_t border,
                                      std::int32_t margin, PixelDensity density = {});

// Cuts the cards, turns landscape ones clockwise, frames them when `border` is 1, and writes each as
// `<out_path>/<record.name>` in the given order; returns the records. Throws CommandError (with "save error "
// for an encoder failure) at the first card that fails, after writing the cards before it. The cards are encoded
// as card_jpeg.hpp declares and state `density`, the page's resolution, when it is known.
std::vector<CropData> write_cards(const cv::Mat& source, std::vector<CardCut> cuts, std::int32_t border,
                                  std::int32_t margin, const std::string& out_path, PixelDensity density = {});

// Cuts every card in the given order, writes `<out_path>/<file_prefix><c>.jpg` and returns the
// records. Throws CommandError / cv::Exception as the command's failures.
std::vector<CropData> extract_cards(const cv::Mat& colour_region, std::uint32_t width, std::uint32_t height,
                                    const std::vector<cv::RotatedRect>& rects, std::int32_t border, std::int32_t margin,
                                    const std::string& file_prefix, const std::string& out_path,
                                    PixelDensity density = {});

}  // namespace kartello::core
