#include "core/page_source.hpp"

#include <opencv2/imgcodecs.hpp>

#include "core/command_error.hpp"

namespace kartello::core {
namespace {

// A decoder that runs out of data fills the rest of the picture with one flat grey; the rows of that fill at the
// bottom are no page. A JPEG decodes in blocks of up to 16 rows, so the block that was cut off is dropped too.
int decoded_rows(const cv::Mat& bgr) {
    const cv::Vec3b fill = bgr.at<cv::Vec3b>(bgr.rows - 1, bgr.cols - 1);
    // libjpeg fills what it could not decode with mid-grey (all coefficients zero); a lid of any other colour,
    // however clean, is page.
    const auto grey = [](int v) { return v >= 124 && v <= 132; };
    if (!grey(fill[0]) || !grey(fill[1]) || !grey(fill[2])) return bgr.rows;
    auto flat = [&](int y) {
        const auto* p = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (std::abs(p[x][c] - fill[c]) > 2) return false;
            }
        }
        return true;
    };
    // A row where the fill has begun: a run of fill as long as a whole block.
    auto partly_filled = [&](int y) {
        const auto* p = bgr.ptr<cv::Vec3b>(y);
        int run = 0;
        for (int x = 0; x < bgr.cols; ++x) {
            const bool same = std::abs(p[x][0] - fill[0]) <= 2 && std::abs(p[x][1] - fill[1]) <= 2 &&
                              std::abs(p[x][2] - fill[2]) <= 2;
            run = same ? run + 1 : 0;
            if (run >= 16) return true;
        }
        return false;
    };
    int y = bgr.rows;
    while (y > 0 && flat(y - 1)) --y;
    // Fewer than 32 flat rows are part of a page (a plain lid), not a fill.
    if (bgr.rows - y < 32) return bgr.rows;
    // The block row that was cut off part-way holds the fill beside decoded blocks.
    while (y > 0 && partly_filled(y - 1)) --y;
    return y;
}

}  // namespace

DecodedPage read_page(const std::string& path) {
    DecodedPage page;
    try {
        // imread picks the decoder by the file's signature and applies the EXIF orientation.
        page.bgr = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        throw CommandError(std::string("convert error.") + e.what());
    }
    if (page.bgr.empty()) throw CommandError("convert error. the page " + path + " cannot be decoded");
    page.complete_rows = decoded_rows(page.bgr);
    page.damaged = page.complete_rows < page.bgr.rows;
    return page;
}

}  // namespace kartello::core
