#pragma once
// Reading a scanned page for the precise finder, through the one strict decoder, upright by the orientation
// rule of image_orientation.hpp.
#include <string>

#include "core/image_decoder.hpp"

namespace kartello::core {

// The page as 8-bit BGR, upright, with the count of rows that hold decoded data. Throws CommandError (an
// ImageDecodeError for data that cannot be decoded).
DecodedPage read_page(const std::string& path);
// The same for a file already read with the page limit.
DecodedPage read_page(const EncodedImage& image);

}  // namespace kartello::core
