#pragma once
// get_cards_2: cut one scanned page into one straightened JPEG per card.
#include <ostream>
#include <string>
#include <vector>

#include "crop_data.hpp"

namespace kartello::core {

// Writes `<out_path>/<file_prefix><n>.jpg` per card and returns the records in write order.
// A page whose header cannot be read prints one "crop step error : ..." line to `diagnostics`
// and yields no cards. A page whose data is damaged part-way prints one such line too, and its cards come
// only from the rows decoded before the damage. Failures that stop the command throw CommandError.
std::vector<CropData> get_cards_2(const std::string& path, std::int32_t border, std::int32_t margin,
                                  const std::string& file_prefix, const std::string& out_path,
                                  std::ostream& diagnostics);

}  // namespace kartello::core
