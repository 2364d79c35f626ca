#pragma once
// Whole pictures for the web view: the asset scheme hands a card or page file to the page only when the web view
// can decode it within the limits every decode here keeps (image_decoder.hpp); anything else is answered with a
// small placeholder picture that says why, so that a huge or forged file named like a card never makes the
// window read or decode it whole.
#include <cstdint>
#include <optional>
#include <string>

namespace kartello::host {

// Larger than any scanned page as a compressed picture (a 1200 dpi letter page is some 40 MB as JPEG).
constexpr std::uint64_t max_asset_file_bytes = 128ull << 20;

struct AssetFile {
    std::string bytes;    // the whole file, when it may be served
    std::string refusal;  // why it may not, otherwise
};

// Reads `path` (already checked against the display scope) when it is a picture within the limits: at most
// max_asset_file_bytes, a format known by its content, a header that reads, and pixels within the limit pages
// are decoded with here (a 1200 dpi letter page passes). Throws std::runtime_error when the file cannot be read.
AssetFile read_asset(const std::string& path);

// The placeholder shown instead of a refused picture (SVG).
std::string asset_placeholder(const std::string& refusal);

}  // namespace kartello::host
