#pragma once
// cut_card: one card cut again from its page, out of a turned box, straight and at the quality of the finders.
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "core/card_outline.hpp"
#include "core/jpeg_density.hpp"

namespace kartello::core {

// The card's size for a box: its mean width and height across opposite sides, in whole pixels. Throws
// CommandError when the box is not a proper card outline: a corner not finite, the corners not clockwise on the
// page (in the card's own order) or not convex, a side shorter than a pixel, or a card larger than a page may be.
cv::Size card_size_of(const Corners& corners);

// The card inside `corners` of the upright `page`, turned clockwise when landscape and framed when `border` is 1,
// as JPEG bytes stating `density` when it is known.
std::vector<std::uint8_t> cut_card_bytes(const cv::Mat& page, const Corners& corners, std::int32_t border,
                                         std::int32_t margin, PixelDensity density = {});

// Reads the page at `path` upright, cuts the card of `corners` from it and replaces `out_path` with it through
// the safe write, then notes its box. `out_path` must name a ".jpg"/".jpeg" file. Throws CommandError for a page
// that cannot be read, a bad box, or a card file that cannot be written (the old file then stays as it was).
void cut_card(const std::string& path, const Corners& corners, std::int32_t border, std::int32_t margin,
              const std::string& out_path);

}  // namespace kartello::core
