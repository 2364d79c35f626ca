#pragma once
// get_cards_precise: the arguments, records and files of get_cards_2, with the precise finder's detection.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/crop_data.hpp"

namespace kartello::core {

// Writes `<out_path>/<file_prefix><n>.jpg` per card and returns the records in write order; positions in the
// records are measured from (50, 50) of the page, as get_cards_2 measures them. A file that holds no picture
// prints one "crop step error : ..." line to `diagnostics` and yields no cards. Failures that stop the command
// throw CommandError.
std::vector<CropData> get_cards_precise(const std::string& path, std::int32_t border, std::int32_t margin,
                                        const std::string& file_prefix, const std::string& out_path,
                                        std::ostream& diagnostics);

}  // namespace kartello::core
