#include "core/get_cards_precise.hpp"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/card_extraction.hpp"
#include "core/card_jpeg.hpp"
#include "core/command_error.hpp"
#include "core/detection_region.hpp"
#include "core/page_source.hpp"
#include "core/precise_detection.hpp"

namespace kartello::core {
namespace {

// Records measure positions from the detection region of get_cards_2, so that both finders' records mean the same.
constexpr int kRecordOrigin = kDetectionOriginPx;

// The cut of one found card: the page pixels mapped onto an upright width x height card.
CardCut cut_of(const CardOutline& card, cv::Size page, const std::string& name) {
    const float w = static_cast<float>(card.width), h = static_cast<float>(card.height);
    Corners corners{};
    for (int i = 0; i < 4; ++i) corners[i] = {card.corners[i].x, card.corners[i].y};
    const cv::Point2f centre = card.centre();
    CropData record{name, static_cast<std::int32_t>(std::lround(centre.x - w / 2)) - kRecordOrigin,
                    static_cast<std::int32_t>(std::lround(centre.y - h / 2)) - kRecordOrigin, card.width, card.height};
    return cut_between(corners, page, cv::Size(card.width, card.height), std::move(record));
}

// The page's own density as the finder's scale, when it is one a scanner gives (a square 100 to 1200 dpi): files
// from elsewhere often state a nominal 72 or 96 dpi that says nothing of their size. 0 leaves the finder to judge.
double scan_pixels_per_mm(const Resolution& resolution) {
    if (!resolution.known() || std::abs(resolution.x_dpi - resolution.y_dpi) > 0.5) return 0;
    if (resolution.x_dpi < 100 || resolution.x_dpi > 1200) return 0;
    return resolution.x_dpi / 25.4;
}

}  // namespace

std::vector<CropData> get_cards_precise(const std::string& path, std::int32_t border, std::int32_t margin,
                                        const std::string& file_prefix, const std::string& out_path,
                                        std::ostream& diagnostics) {
    require_plain_prefix(file_prefix);
    // The format comes from the content: a file that holds no picture the decoder knows (or none at all) is
    // reported as get_cards_2 reports a page whose header cannot be read.
    EncodedImage file;
    try {
        file = read_encoded_image(path, page_decode_limit);
    } catch (const CommandError& e) {
        diagnostics << "crop step error : " << e.what() << "\n";
        return {};
    }
    DecodedPage page;
    try {
        page = read_page(file);
        file.bytes = {};
    } catch (const CommandError& e) {
        throw CommandError(std::string("convert error. ") + e.what());
    }
    if (page.damaged) {
        if (page.intact.empty())
            throw CommandError("convert error. cannot decode " + path +
                               ": the image data is damaged from its first row");
        diagnostics << "crop step error : " << path << ": the image data is damaged; " << intact_part_text(page)
                    << "\n";
    }
    if (page.bgr.cols <= kRecordOrigin || page.bgr.rows <= kRecordOrigin) {
        throw CommandError("the page is too small to hold a card");
    }
    // Cards come only from the part decoded from intact data: those cut by the damage are cut where it starts.
    // Records keep measuring from the whole page.
    const cv::Mat decoded = page.bgr(page.intact);
    try {
        std::vector<CardCut> cuts;
        std::int32_t number = 0;
        for (const CardOutline& card : find_cards_precise(decoded, {}, scan_pixels_per_mm(page.resolution))) {
            const std::string name = file_prefix + std::to_string(number++) + ".jpg";
            if (card.width <= 0 || card.height <= 0) continue;  // uses up its number, as in get_cards_2
            cuts.push_back(cut_of(card, page.bgr.size(), name));
            cuts.back().record.left += page.intact.x;
            cuts.back().record.top += page.intact.y;
            // The box on the whole page, where the editor shows it.
            for (auto& corner : cuts.back().outline->corners) {
                corner[0] += page.intact.x;
                corner[1] += page.intact.y;
            }
        }
        return write_cards(decoded, std::move(cuts), border, margin, out_path, density_of(page.resolution));
    } catch (const cv::Exception& e) {
        throw CommandError(e.what());
    }
}

}  // namespace kartello::core
