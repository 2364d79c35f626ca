#pragma once
// Realistic scanned pages with ground truth, for the card finders' tests and their scoring benchmark: trading cards
// (63 x 88 mm) of several faces laid on a lid of any colour, at 300 or 600 dpi, rotated, touching, near or over the
// page's edge, with shadows, uneven light, scanner blur and noise, saved as JPEG (possibly cut off) or PNG.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kartello::core::testing {

// LidBordered: a light card with an outer border 2.5 mm wide printed two grey levels above the lid's colour.
enum class CardFace { White, Cream, BlackFramed, ColourFramed, FullArt, LidBordered };

struct ScanCard {
    cv::Point2d centre;  // page pixels
    double angle = 0;    // degrees, clockwise on the page
    bool landscape = false;
    CardFace face = CardFace::White;
};

struct ScanPage {
    int width = 2550;  // US letter at 300 dpi
    int height = 3300;
    double dpi = 300;
    cv::Vec3b lid{245, 245, 245};  // BGR
    std::vector<ScanCard> cards;
    double noise = 2.5;
    double uneven_light = 0;  // share of the light lost toward the page's corners and one side
    bool shadows = false;     // each card casts a soft shadow on the lid
    int quality = 90;         // JPEG quality
    double truncate = 0;      // when above 0, the file ends after this share of its bytes
    int truncate_row = 0;     // when above 0, the file ends where its data reaches about this row (JPEG only)
    bool png = false;         // PNG data (whatever the file is called)
    unsigned seed = 1;
    // A real scanner's page: the dark line or shadow band where the glass meets the frame along the edges named
    // here (bits: 1 top, 2 right, 4 bottom, 8 left), `edge_band_mm` deep; dust and hairs on the glass; a lid with
    // a texture of this strength (grey levels); or a scanned lid (`lid_image`, scaled to the page) under the cards.
    int edge_bands = 0;
    double edge_band_mm = 1;
    int dust = 0;
    double lid_texture = 0;
    cv::Mat lid_image;
};

using Quad = std::array<cv::Point2d, 4>;  // top-left, top-right, bottom-right, bottom-left; continuous positions

// A card's size in pixels at `dpi`, portrait.
cv::Size card_size(double dpi);

// The card's corners on the page.
Quad card_corners(const ScanCard& card, double dpi);

// The page's pixels (BGR) before encoding.
cv::Mat render_scan(const ScanPage& page);

struct ScanFile {
    std::vector<std::uint8_t> bytes;
    std::vector<Quad> truth;  // one per card, unclipped
    int complete_rows = 0;    // rows that decode from the (possibly cut) file
};

ScanFile make_scan_file(const ScanPage& page);

// Cards laid as `cols` x `rows` along the card's own axes turned by `angle`, `gap_mm` apart, the first card's
// top-left corner `origin_mm` from the page's top-left corner.
std::vector<ScanCard> card_grid(const ScanPage& page, int cols, int rows, double angle, double gap_mm,
                                cv::Point2d origin_mm, CardFace face);

// Overlap area of two quads (convex), for checking that generated cards do not lie on each other.
double overlap(const Quad& a, const Quad& b);

// Area of a quad (convex) within the rectangle [0, width] x [0, height].
double clipped_area(const Quad& q, double width, double height);

// Intersection over union of two quads, both clipped to the rectangle [0, width] x [0, height].
double clipped_iou(const Quad& a, const Quad& b, double width, double height);

// The benchmark's page set: every hard situation at least once, deterministic from the seed.
std::vector<std::pair<std::string, ScanPage>> benchmark_pages(unsigned seed);

// The benchmark's real-scanner pages: edge lines and bands, items flush with one or two edges and the corner, empty
// pages with dust and hairs, turns up to a quarter turn, items a few millimetres apart, grey and textured lids, and
// (when `scanned_lid` holds one) cards on a lid scanned by a real scanner.
std::vector<std::pair<std::string, ScanPage>> artefact_pages(unsigned seed, const cv::Mat& scanned_lid);

}  // namespace kartello::core::testing
