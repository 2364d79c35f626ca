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

// The precise finder's tuning, in one place: each value with its unit and the reason for it. The defaults are the
// tuned ones; the finder scoring benchmark varies them by name (`precise_parameters()`).
struct PreciseParameters {
    // Smallest item cut as a card, millimetres. The smallest cards people scan in bulk are mini cards and small
    // game cards of about 41 x 63 mm (the trading card is 63 x 88, a bank card 54 x 86); anything smaller on a
    // flatbed is dust, a hair, a scrap of lid texture or the frame's edge line, however straight its outline.
    double min_item_short_mm = 40;
    double min_item_long_mm = 60;
    // Without a known density, an item's sides must keep at least this ratio (short / long, 1): a line along the
    // page or a hair is hundreds of pixels long and a few wide, the narrowest item scanned (a bookmark) is 1 : 4.
    double min_item_ratio = 0.2;
    // The dark line or shadow band a scanner draws where the glass meets its frame, millimetres: runs from the page
    // edge no deeper than this are frame, not item. Real bands are a fraction of a millimetre to about 2 mm;
    // the least that shows of a card cut by the page's edge (kMinCardPartMm) is deeper.
    double edge_band_mm = 3;
    // The same depth as a share of the page's shorter side when the density is unknown (3 mm of a 216 mm glass).
    double edge_band_share = 0.014;
    // A blob becomes a card only when it fills at least this share of a card's area (1): a smaller one is a
    // label, a sticker or dust.
    double min_blob_card_share = 0.3;
    // A blob fills at least this share of its rectangle (1); less is a stray curve or a thin frame of shadow.
    double min_rectangle_fill = 0.5;
    // A blob covering this share of the page (1) or more means the page differs everywhere from its rim.
    double whole_page_share = 0.97;
    // A frame joins the card it touches when it lies within this reach of it, millimetres.
    double frame_reach_mm = 5;
    // A faint region joins a card only when it is at most this many times the card's own strong area (1).
    double frame_max_ratio = 1.5;
    // An outline that encloses less than this share of its hull (1) has a gap: its hull is filled instead.
    double hull_fill = 0.85;
    // Touching cards are cut into an n x m grid when the grid fits within this relative error (1) while one card
    // fits no better than `split_single_error` (1).
    double split_grid_error = 0.07;
    double split_single_error = 0.12;
    // An outline is refined within this reach of the found side: searched pixels (the search's blur and closing)
    // plus page pixels.
    double refine_reach_searched = 3;
    double refine_reach_px = 6;
    // A side not found within the reach (a glossy rim or a shadow that the search took into the card) is looked
    // for again this many times further out (1).
    double refine_retry_factor = 3;
    // Profiles leave out this share of each end of a side (1): rounded corners.
    double side_corner_share = 0.12;
    // A side is fitted only from at least this share of its profiles showing an edge (1).
    double side_min_points = 0.3;
    // Edge points further than this from the first line are dropped before the second fit, page pixels.
    double side_outlier_px = 1.5;
    // A fitted side may turn at most this far from the found one, degrees.
    double side_max_turn_deg = 3;
};

// Every parameter by name, with its unit, for the benchmark's variations.
struct PreciseParameter {
    const char* name;
    const char* unit;
    double PreciseParameters::*value;
};
const std::vector<PreciseParameter>& precise_parameters();

// Finds the cards on an 8-bit BGR page (already cut to its decoded rows) and returns them in reading order:
// rows from top to bottom, each row left to right. `pixels_per_mm` is the page's density when its file states
// one (0: unknown, then taken from the paper size or the cards themselves).
std::vector<CardOutline> find_cards_precise(const cv::Mat& page, const PreciseParameters& parameters = {},
                                            double pixels_per_mm = 0);

// The trading card's scale in pixels per millimetre when the page has a known paper size (letter, A4, legal) at a
// usual scan density; 0 when the page size tells nothing (feeder pages, odd sizes).
double scale_from_page_size(int width, int height);

}  // namespace kartello::core
