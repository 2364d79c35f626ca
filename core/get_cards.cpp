#include "core/get_cards.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "core/card_detection.hpp"
#include "core/card_jpeg.hpp"
#include "core/card_extraction.hpp"
#include "core/card_filters.hpp"
#include "core/card_order.hpp"
#include "core/command_error.hpp"
#include "core/detection_region.hpp"
#include "core/image_decoder.hpp"
#include "core/image_header.hpp"

namespace kartello::core {
namespace {

// The grey page's value at row 20, column 20: its row 20 is converted alone.
int probe_value(const cv::Mat& page) {
    // Taken through a one-pixel region first so that a page too small for the probe fails with
    // OpenCV's own check.
    (void)page(cv::Rect(20, 20, 1, 1));
    cv::Mat row;
    cv::cvtColor(page.row(20), row, cv::COLOR_BGR2GRAY, 0);
    return row.at<std::uint8_t>(0, 20);
}

// The page's pixels; what lies outside the part decoded from intact data becomes the page's background, so
// that no card is cut from what the decoder made up for it.
cv::Mat decode_page(const std::string& path, std::ostream& diagnostics, PixelDensity& density) {
    DecodedPage decoded;
    try {
        decoded = decode_page_bgr(path, page_decode_limit);
    } catch (const CommandError& e) {
        throw CommandError(std::string("convert error. ") + e.what());
    }
    density = density_of(decoded.resolution);
    if (!decoded.damaged) return decoded.bgr;
    cv::Mat& page = decoded.bgr;
    const cv::Rect intact = decoded.intact;
    if (intact.empty())
        throw CommandError("convert error. cannot decode " + path + ": the image data is damaged from its first row");
    diagnostics << "crop step error : " << path << ": the image data is damaged; " << intact_part_text(decoded) << "\n";
    const cv::Vec3b background =
        page.at<cv::Vec3b>(intact.y + std::min(20, intact.height - 1), intact.x + std::min(20, intact.width - 1));
    const cv::Scalar fill(background[0], background[1], background[2]);
    page.rowRange(0, intact.y).setTo(fill);
    page.rowRange(intact.y + intact.height, page.rows).setTo(fill);
    page(cv::Rect(0, intact.y, intact.x, intact.height)).setTo(fill);
    page(cv::Rect(intact.x + intact.width, intact.y, page.cols - intact.x - intact.width, intact.height)).setTo(fill);
    return page;
}

std::vector<CropData> cut_page(const std::string& path, std::uint32_t width, std::uint32_t height, std::int32_t border,
                               std::int32_t margin, const std::string& file_prefix, const std::string& out_path,
                               std::ostream& diagnostics) {
    PixelDensity density;
    const cv::Mat page = decode_page(path, diagnostics, density);
    const int probe = probe_value(page);

    // The detection region uses the header's size: a page that decodes smaller fails here.
    const int origin = kDetectionOriginPx;
    const cv::Rect region(origin, origin, static_cast<int>(static_cast<std::int64_t>(width) - origin),
                          static_cast<int>(static_cast<std::int64_t>(height) - origin));
    const cv::Mat colour_region = page(region);
    if (colour_region.empty()) throw CommandError("the page is too small to hold a card");

    std::vector<cv::RotatedRect> rects = detect_cards(page, probe, region, area_limits(width, height));
    order_cards(rects);
    return extract_cards(colour_region, width, height, rects, border, margin, file_prefix, out_path, density);
}

}  // namespace

std::vector<CropData> get_cards_2(const std::string& path, std::int32_t border, std::int32_t margin,
                                  const std::string& file_prefix, const std::string& out_path,
                                  std::ostream& diagnostics) {
    require_plain_prefix(file_prefix);
    ImageSize size;
    try {
        size = read_image_header(path);
    } catch (const std::exception& e) {
        diagnostics << "crop step error : " << e.what() << "\n";
        return {};
    }
#if defined(__GLIBC__)
    // glibc raises its mmap threshold after each large free, so page-sized buffers and card images
    // freed on the worker threads would then stay in their arenas after the command (about 90 MB
    // after a few 600 dpi pages). With a fixed threshold, buffers of 8 MB and more go back to the
    // system when freed, while the smaller scratch buffers of the detection are still reused.
    static std::once_flag fixed_threshold;
    std::call_once(fixed_threshold, [] { mallopt(M_MMAP_THRESHOLD, 8 << 20); });
#endif
    try {
        return cut_page(path, size.width, size.height, border, margin, file_prefix, out_path, diagnostics);
    } catch (const cv::Exception& e) {
        throw CommandError(e.what());
    }
}

}  // namespace kartello::core
