#pragma once
// The user's choices for one scanner, as the application keeps them in "kartello.conf" (compact JSON such as
// {"finder":"precise","scanners":{"<device id>":{"resolution":600}}}). scanline reads them itself, so its command
// line stays as it is.
#include <string>

namespace kartello::tools {

// Resolutions a scanner may be set to, in dots per inch; anything else in the file is not taken.
inline constexpr double kDefaultResolution = 300;
inline constexpr double kLowestResolution = 75;
inline constexpr double kHighestResolution = 1200;

// The resolution chosen for `device_id` in the file's text: 300 dpi when the file, the scanner or its
// resolution is missing, unreadable or out of range.
double chosen_resolution(const std::string& settings_text, const std::string& device_id);

// The same read from "kartello.conf" in the user's configuration folder.
double chosen_resolution(const std::string& device_id);

}  // namespace kartello::tools
