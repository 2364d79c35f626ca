#pragma once
// Scanned pages made on the fly for the card tests: printed-looking cards laid slightly rotated on
// a scanner background, with sensor noise, saved as the scanning tool would save them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kartello::core::testing {

struct CardSpec {
    cv::Point2f centre;  // page pixels
    cv::Size2f size;     // width x height before rotation
    float angle = 0;     // degrees, counter-clockwise as OpenCV draws it
};

struct PageSpec {
    int width = 1275;  // US letter at 150 dpi
    int height = 1650;
    int background = 255;  // grey level of the empty scanner bed
    std::vector<CardSpec> cards;
    double noise = 3.0;    // standard deviation of the sensor noise
    double shading = 2.0;  // grey levels lost from top to bottom of the bed
    unsigned seed = 1;
};

// Card body tone that the detection rule for this background sees as a card.
int card_tone_for(int background);

cv::Mat render_page(const PageSpec& spec);

// A portrait card (63 x 88 mm at 150 dpi) centred at (x, y).
CardSpec card_at(float x, float y, float angle, bool landscape = false);

// Four cards in two rows, three cards (two above one), or a single card.
PageSpec four_cards(int background, unsigned seed = 1);
PageSpec three_cards(int background, unsigned seed = 2);
PageSpec one_card(int background, unsigned seed = 3);

// A fresh folder under the system temp folder, removed with everything inside on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Writes the page (JPEG at quality 92 for ".jpg", lossless otherwise) and returns its path.
std::string save_page(const cv::Mat& page, const TempDir& dir, const std::string& name);

std::vector<std::uint8_t> read_bytes(const std::string& path);

// Names of the files in a folder, sorted.
std::vector<std::string> list_files(const std::filesystem::path& dir);

}  // namespace kartello::core::testing
