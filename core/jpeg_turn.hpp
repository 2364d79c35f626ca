#pragma once
// Quarter turns of JPEG data made on its compressed blocks (libjpeg-turbo's lossless transform): no decoding and
// no re-encoding, so the picture loses nothing, however often it is turned, and a large card turns quickly.
#include <cstdint>
#include <optional>
#include <vector>

namespace kartello::core {

// `jpeg` turned clockwise by 90, 180 or 270 degrees, with its other segments (JFIF density, Exif, colour
// profile, comments) kept. Exact only where the turn moves whole blocks: the edge that becomes the right or
// bottom edge may end in a part-block, the other must not (a 90 degree turn needs the height, 270 the width,
// 180 both in whole MCUs: 8 or 16 pixels by the chroma sampling). Nothing comes back when the turn cannot be
// exact for this picture's size or the data is damaged (a decoder warning counts as damage); the caller then
// decides what to do.
std::optional<std::vector<std::uint8_t>> turn_jpeg_exactly(const std::vector<std::uint8_t>& jpeg,
                                                           std::uint64_t degrees);

// `jpeg` turned clockwise by 90, 180 or 270 degrees where the exact turn cannot be made: its stored planes
// (luma and the chroma at its own resolution) are turned as they are and encoded again at the cards' quality,
// never converted to colour and back, so a turn costs one quantisation and nothing more. The chroma sampling
// turns with the picture (4:2:2 becomes 4:4:0 on a quarter turn), and the JFIF density is kept; other segments
// are not. Nothing comes back for data it cannot take so (damaged, CMYK, 4:1:1).
std::optional<std::vector<std::uint8_t>> turn_jpeg_planes(const std::vector<std::uint8_t>& jpeg, std::uint64_t degrees);

}  // namespace kartello::core
