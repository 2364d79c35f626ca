#pragma once
// The turned box a card was cut from, as four corners on its page, and the book that keeps it beside the card file.
//
// A card's answer record (CropData) keeps exactly its designed keys, so the box does not travel in it: every cut
// notes its box here under the card file's path, and `card_outline` gives it back to the outline editor. An entry
// holds only while the file is the one that was written (same size, time and file), so a card replaced by any other
// writer has no box, and the editor starts from its record instead.
#include <array>
#include <optional>
#include <string>

namespace kartello::core {

// Corners in page pixels of the upright page (the finders' orientation rule), as continuous positions: the page's
// top-left corner is (0, 0) and its first pixel's centre (0.5, 0.5). In the card's own order: its top-left,
// top-right, bottom-right and bottom-left corner before any quarter turn, so clockwise on the page.
using Corners = std::array<std::array<double, 2>, 4>;

// A card's box with the size of the upright page it lies on, so that the editor can place it before the page's
// own pixels have arrived.
struct PageOutline {
    Corners corners{};
    int page_width = 0;
    int page_height = 0;

    bool operator==(const PageOutline&) const = default;
};

// Notes that the card file `path`, as it is on disk now, was cut from `outline`. A file that cannot be examined
// is not noted.
void note_card_outline(const std::string& path, const PageOutline& outline);

// The box noted for `path`, while the file is still the one noted.
std::optional<PageOutline> card_outline(const std::string& path);

}  // namespace kartello::core
