#include "core/cut_card.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "core/card_extraction.hpp"
#include "core/card_jpeg.hpp"
#include "core/command_error.hpp"
#include "core/image_decoder.hpp"
#include "core/page_source.hpp"
#include "platform/safe_write.hpp"

namespace kartello::core {
namespace {

// JPEG stores a side in 16 bits.
constexpr double kMaxSide = 65535;

double side_length(const std::array<double, 2>& a, const std::array<double, 2>& b) {
    return std::hypot(b[0] - a[0], b[1] - a[1]);
}

bool names_jpeg(const std::string& path) {
    const auto dot = path.find_last_of("./\\");
    if (dot == std::string::npos || path[dot] != '.') return false;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "jpg" || ext == "jpeg";
}

}  // namespace

cv::Size card_size_of(const Corners& corners) {
    for (const auto& c : corners)
        if (!std::isfinite(c[0]) || !std::isfinite(c[1])) throw CommandError("a corner of the card is not a number");
    // With y growing downwards, a clockwise corner order turns right at every corner: each cross product of two
    // following sides is positive. That also refuses crossed or folded outlines.
    for (int i = 0; i < 4; ++i) {
        const auto& a = corners[i];
        const auto& b = corners[(i + 1) % 4];
        const auto& c = corners[(i + 2) % 4];
        const double cross = (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]);
        if (!(cross > 0))
            throw CommandError(
                "the corners must outline the card clockwise: top-left, top-right, bottom-right, bottom-left");
    }
    const double width = (side_length(corners[0], corners[1]) + side_length(corners[3], corners[2])) / 2;
    const double height = (side_length(corners[1], corners[2]) + side_length(corners[0], corners[3])) / 2;
    if (width < 1 || height < 1) throw CommandError("the card outline is smaller than a pixel");
    const double w = std::round(width), h = std::round(height);
    if (w > kMaxSide || h > kMaxSide || w * h * 3 > static_cast<double>(decode_limit_bytes))
        throw CommandError("the card outline is larger than a card file can be");
    return {static_cast<int>(w), static_cast<int>(h)};
}

std::vector<std::uint8_t> cut_card_bytes(const cv::Mat& page, const Corners& corners, std::int32_t border,
                                         std::int32_t margin, PixelDensity density) {
    const cv::Size size = card_size_of(corners);
    try {
        return encode_card(page, cut_between(corners, page.size(), size, CropData{}), border, margin, density);
    } catch (const cv::Exception& e) {
        throw CommandError(e.what());
    }
}

void cut_card(const std::string& path, const Corners& corners, std::int32_t border, std::int32_t margin,
              const std::string& out_path) {
    if (!names_jpeg(out_path)) throw CommandError("the card file " + out_path + " must end in .jpg or .jpeg");
    card_size_of(corners);  // a bad box is refused before the page is read
    DecodedPage page;
    try {
        page = read_page(path);
    } catch (const CommandError& e) {
        throw CommandError(std::string("convert error. ") + e.what());
    }
    if (page.intact.empty())
        throw CommandError("convert error. cannot decode " + path + ": the image data is damaged from its first row");
    // As the finders do, only the part decoded from intact data gives pixels; the rest of a damaged page lies
    // outside it. The box is measured on the whole page.
    Corners in_intact = corners;
    for (auto& corner : in_intact) {
        corner[0] -= page.intact.x;
        corner[1] -= page.intact.y;
    }
    const std::vector<std::uint8_t> jpeg =
        cut_card_bytes(page.bgr(page.intact), in_intact, border, margin, density_of(page.resolution));
    const PageOutline outline{corners, page.bgr.cols, page.bgr.rows};
    page = {};
    try {
        platform::write_file(out_path, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()),
                             platform::WriteMode::Replace);
    } catch (const platform::WriteError& e) {
        throw CommandError(std::string("save error ") + e.what());
    }
    note_card_outline(out_path, outline);
}

}  // namespace kartello::core
