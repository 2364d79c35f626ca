#pragma once
// Reading a scanned page for the precise finder: the format from the file's content, the picture turned as its
// EXIF orientation says, and the rows that really decoded.
//
// Orientation rule: every position on a page (the finder's records, the crop editor's rectangle, crop_image's
// x and y) is measured on the page as it is shown, that is with its EXIF orientation applied, as the window's
// web view shows it.
#include <string>

#include <opencv2/core.hpp>

namespace kartello::core {

struct DecodedPage {
    cv::Mat bgr;            // 8-bit BGR, upright
    int complete_rows = 0;  // rows from the top that hold decoded data; the rest is the decoder's fill
    bool damaged = false;   // the file ended early or its data is corrupt
};

// Throws CommandError when the file cannot be read or decoded at all.
DecodedPage read_page(const std::string& path);

}  // namespace kartello::core
