#pragma once
// Reading a scanned page for the precise finder, through the one strict decoder.
//
// Orientation rule: every position on a page (the finders' records, the crop editor's rectangle, crop_image's
// x and y) is measured on the page as it is shown, that is with its EXIF orientation applied, as the window's
// web view shows it. A damaged page is taken as stored, so that its decoded rows stay its top rows.
#include <string>

#include "core/image_decoder.hpp"

namespace kartello::core {

// The page as 8-bit BGR, upright, with the count of rows that hold decoded data. Throws CommandError (an
// ImageDecodeError for data that cannot be decoded).
DecodedPage read_page(const std::string& path);

}  // namespace kartello::core
