#pragma once
// Whole-file image reading and writing for the edit commands, always through 8-bit RGBA buffers
// (cv::Mat of type CV_8UC4 with the channels in the order red, green, blue, alpha).
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>

#include "image_decoder.hpp"
#include "image_header.hpp"

namespace kartello::core {

// Reads the header of `path`. When that fails, writes "error : <description>" to `out` and returns nothing.
std::optional<ImageSize> probe_or_report(const std::string& path, std::ostream& out);

// Decodes the whole file as RGBA within the edit commands' limit; `header` is what the probe read. Throws CommandError
// with the decoder's description on failure.
cv::Mat read_rgba(const std::string& path, ImageSize header);

// Converts a decoded image (1, 3 or 4 channels, 8 or 16 bits, channels in OpenCV's BGR order) to RGBA:
// grey becomes equal red, green and blue, a missing alpha becomes 255, 16-bit samples are scaled to 8 bits.
cv::Mat to_rgba(const cv::Mat& decoded);

// A transparent black canvas; throws CommandError when it would not fit the decode limit.
cv::Mat make_canvas(std::uint64_t width, std::uint64_t height);

// Source-over compositing of `src` onto `canvas` with src's top-left pixel at (x, y); both RGBA.
// The part of `src` outside the canvas is left out.
void composite_over(cv::Mat& canvas, const cv::Mat& src, std::uint64_t x, std::uint64_t y);

// Throws CommandError unless the extension of `path` names a format we can write.
void require_writable_format(const std::string& path);

// Encodes `rgba` by the extension of `path` (JPEG at the cards' quality composited onto black, PNG keeping alpha)
// through the safe write (a link's target is replaced, a file the user may not write is refused), so the target
// is either the old file or the complete new one. Throws CommandError with the system's or encoder's description.
void write_rgba(const std::string& path, const cv::Mat& rgba);

}  // namespace kartello::core
