#pragma once
// The precise card finder: the lid's colour modelled from the page rim, cards found by their colour distance from
// it over the whole page, touching cards split by the trading card's shape, and every outline refined to the card's
// own edges so that dark and coloured frames stay on the card.
#include <array>
#include <vector>

#include <opencv2/core.hpp>

namespace kartello::core {

// Trading cards are 63 x 88 mm.
constexpr double kCardShortMm = 63.0;
constexpr double kCardLongMm = 88.0;
// A card crossed by the page's edge or by the end of a cut-off file's data is cut when what shows of it covers at
// least a strip this deep across the card's width: a thinner sliver shows nothing a collector can tell a card by.
constexpr double kMinCardPartMm = 4.0;

// A found card: its corners in page pixels, in the card's upright order (top-left, top-right, bottom-right,
// bottom-left) for the card turned by at most 45 degrees. `width` and `height` are its straightened size.
struct CardOutline {
    std::array<cv::Point2f, 4> corners;
    int width = 0;
    int height = 0;

    cv::Point2f centre() const { return (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f; }
};

// Finds the cards on an 8-bit BGR page (already cut to its decoded rows) and returns them in reading order:
// rows from top to bottom, each row left to right.
std::vector<CardOutline> find_cards_precise(const cv::Mat& page);

// The trading card's scale in pixels per millimetre when the page has a known paper size (letter, A4, legal) at a
// usual scan density; 0 when the page size tells nothing (feeder pages, odd sizes).
double scale_from_page_size(int width, int height);

}  // namespace kartello::core
