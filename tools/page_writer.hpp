#pragma once
// Puts a finished page on disk under the first free number of the pattern: the bytes go to a hidden
// temporary file first and only a complete file ever gets the page's name, and an existing page is
// never replaced.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/page_pattern.hpp"

namespace kartello::tools {

// Writes the bytes as page `number`, or the next number not yet taken; advances `number` past the page
// written and returns its path. Throws std::runtime_error (with the reason) when the page cannot be written.
std::string write_page(const PagePattern& pattern, unsigned long& number, const std::vector<std::uint8_t>& bytes);

// States `dots_per_inch` as the JFIF density of the page's JPEG bytes, as encoded by OpenCV (a JFIF header right
// after the start marker); bytes without one are left as they are. The cards cut from the page take it over.
void set_page_density(std::vector<std::uint8_t>& jpeg, std::uint16_t dots_per_inch);

// The names in the pattern's folder (no error when it cannot be read: there is simply nothing to skip).
std::vector<std::string> list_folder(const std::string& directory);

}  // namespace kartello::tools
