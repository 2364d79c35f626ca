#pragma once
// The card extraction written step by step the plain way: every detection pass, a full
// straightening canvas per card. It is slow and memory-hungry on purpose; tests and benchmarks
// use it as the yardstick the fast get_cards_2 must match record for record and pixel for pixel.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/crop_data.hpp"

namespace kartello::core::reference {

enum class Closing {
    ShiftFree,   // dilate with anchor (4,4), erode with its reflection (3,3): what the product does
    Unbalanced,  // morphologyEx(MORPH_CLOSE) with the default anchor: moves the mask right/down
};

std::vector<CropData> get_cards_literal(const std::string& path, std::int32_t border, std::int32_t margin,
                                        const std::string& file_prefix, const std::string& out_path,
                                        std::ostream& diagnostics, Closing closing = Closing::ShiftFree);

}  // namespace kartello::core::reference
