#pragma once
// Pictures that cost far more to decode than their size suggests, or whose data ends early, made the way an
// attacker (or a broken scanner driver) makes them. Tests check that each is refused or bounded with its reason;
// bench/hostile_pictures.sh measures the memory and time of each.
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace kartello::hostile {

// A CMYK JPEG (Adobe, inverted) of a smooth picture; progressive files hold every coefficient while decoding.
std::vector<std::uint8_t> cmyk_jpeg(int width, int height, bool progressive);

// A progressive grey JPEG whose second scan is repeated until the file holds `scans` scans: each copy is a pass
// over all blocks of the picture, and decodes to the same coefficients, so the file stays readable.
std::vector<std::uint8_t> many_scans_jpeg(int width, int height, int scans);

// A 16-bit RGB TIFF (deflate) of a smooth picture.
std::vector<std::uint8_t> tiff_16bit(int width, int height);

// `page` (8-bit BGR) as an uncompressed RGB TIFF in strips of `rows_per_strip` rows, whose strips from
// `whole_strips` on are cut to a few bytes, as a file cut off part-way and put back together would be.
std::vector<std::uint8_t> tiff_short_strips(const cv::Mat& page, int rows_per_strip, int whole_strips);

// `page` (8-bit BGR) as a grey run-length coded BMP (RLE8), stored bottom-up, with its data cut to `kept` of it.
std::vector<std::uint8_t> bmp_rle_cut(const cv::Mat& page, double kept);

}  // namespace kartello::hostile
