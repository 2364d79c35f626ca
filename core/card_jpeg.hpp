#pragma once
// How every card picture the application writes as JPEG is encoded: the cuts of both finders, the re-cuts and
// the turns that cannot be made without re-encoding. One quality and one chroma sampling, declared here only,
// so that a batch never holds cards of two qualities.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "image_codec.hpp"
#include "jpeg_density.hpp"

namespace kartello::core {

// Chroma sampling of a JPEG file (the TurboJPEG family's names): colour detail kept across x down.
enum class ChromaSampling { S444, S422, S420, Gray, S440, S411 };

// What the finders have always written (OpenCV's JPEG defaults: quality 95, libjpeg's 4:2:0), so that the
// pixels of their cards do not change.
inline constexpr int card_jpeg_quality = 95;
inline constexpr ChromaSampling card_jpeg_sampling = ChromaSampling::S420;

// The resolution a decoder reports, in whole dots per inch.
PixelDensity density_of(const Resolution& resolution);

// Encodes an 8-bit image (3 channels in OpenCV's BGR order, or RGBA composited onto black) as JPEG at the card
// quality with `sampling`, stating `density` when it is known. Throws CommandError when the encoder fails.
std::vector<std::uint8_t> encode_card_jpeg(const cv::Mat& image, PixelDensity density,
                                           ChromaSampling sampling = card_jpeg_sampling);

// Writes `rgba` to `path` as write_rgba does (safe write, format by extension), except that a JPEG file is encoded
// as a card: at the card quality with `sampling`, stating `density`. Throws CommandError.
void write_card_rgba(const std::string& path, const cv::Mat& rgba, PixelDensity density,
                     ChromaSampling sampling = card_jpeg_sampling);

// Replaces the file at `path` with `bytes` through the safe write. Throws CommandError.
void replace_file_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The chroma sampling of JPEG data; nothing when its header cannot be read or names none of the above.
std::optional<ChromaSampling> jpeg_sampling(const std::vector<std::uint8_t>& jpeg);

}  // namespace kartello::core
