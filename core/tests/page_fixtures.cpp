/*
 * Generates synthetic scanner pages for card-finding tests. render_page shades a background from
 * top to bottom, pastes each CardSpec's drawn face rotated about its centre, and adds Gaussian
 * noise; a std::mt19937 seeded from spec.seed drives the faces and the same seed drives the noise,
 * so a spec reproduces its page. Preset layouts build PageSpecs, TempDir gives each instance its
 * own directory, and the other helpers save, read and list files.
 */
#include "core/tests/page_fixtures.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

#include <unistd.h>

#include "core/reference/cv_files.hpp"
#include <opencv2/imgproc.hpp>

namespace kartello::core::testing {
namespace {

constexpr float kCardW = 372;  // 63 mm at 150 dpi
constexpr float kCardH = 520;  // 88 mm at 150 dpi

// Each channel gets its own random shift of up to 12 either way, clamped to 0..255.
cv::Scalar tinted(int tone, std::mt19937& rng) {
    std::uniform_int_distribution<int> tint(-12, 12);
    auto c = [&](int v) { return std::clamp(v + tint(rng), 0, 255); };
    return cv::Scalar(c(tone), c(tone), c(tone));
}

// One card face: a frame, an art box with shapes, a name line and some small print.
cv::Mat render_card(cv::Size size, int tone, std::mt19937& rng) {
    cv::Mat card(size, CV_8UC3, tinted(tone, rng));
    // Margin m is a sixteenth of the width, at least 6: 23 for a 372-wide card, putting the art
    // box at (46, 69) with size 280 by 260.
    const int m = std::max(6, size.width / 16);
    const int darker = std::max(0, tone - 40);
    const int lighter = std::min(255, tone + 25);
    cv::rectangle(card, {m, m, size.width - 2 * m, size.height - 2 * m}, tinted(lighter, rng), cv::FILLED);
    const cv::Rect art(2 * m, 3 * m, size.width - 4 * m, size.height / 2);
    cv::rectangle(card, art, tinted(darker, rng), cv::FILLED);
    std::uniform_int_distribution<int> ax(art.x, art.x + art.width - 1), ay(art.y, art.y + art.height - 1);
    std::uniform_int_distribution<int> radius(4, std::max(5, art.width / 6));
    for (int i = 0; i < 12; ++i) {
        cv::circle(card, {ax(rng), ay(rng)}, radius(rng), tinted(std::uniform_int_distribution<int>(0, 255)(rng), rng),
                   cv::FILLED, cv::LINE_AA);
    }
    card(art) = cv::max(card(art), cv::Scalar::all(std::max(0, tone - 90)));  // keep the art inside the tone band
    const double scale = size.width / 400.0;
    cv::putText(card, "KARTELLO", {2 * m, 2 * m + m / 2}, cv::FONT_HERSHEY_SIMPLEX, scale, tinted(darker, rng), 2,
                cv::LINE_AA);
    for (int line = 0; line < 5; ++line) {
        cv::putText(card, "Deals 3 damage to each foe", {2 * m, art.y + art.height + m + line * (m + 4)},
                    cv::FONT_HERSHEY_PLAIN, scale, tinted(darker, rng), 1, cv::LINE_AA);
    }
    return card;
}

}  // namespace

// Bands are tested from brightest down: a background of 230 misses the first test and gives 150.
int card_tone_for(int background) {
    if (background >= 251) return 175;  // white lid: cards below 230
    if (background >= 201) return 150;  // light grey: below 200
    if (background >= 160) return 70;   // mid grey: below 120
    return 195;                         // dark, open lid: well above 120
}

cv::Mat render_page(const PageSpec& spec) {
    std::mt19937 rng(spec.seed);
    cv::Mat page(spec.height, spec.width, CV_8UC3, cv::Scalar::all(spec.background));
    // Gentle shading across the bed, as a lamp gives it.
    for (int y = 0; y < page.rows; ++y) {
        // Row y is darkened by shading*y/rows, so the top row is unchanged and the bottom almost
        // fully darkened; subtraction saturates at 0.
        const double shade = spec.shading * y / page.rows;
        page.row(y) -= cv::Scalar::all(shade);
    }
    const int tone = card_tone_for(spec.background);
    for (const CardSpec& c : spec.cards) {
        const cv::Size size(cvRound(c.size.width), cvRound(c.size.height));
        const cv::Mat face = render_card(size, tone, rng);
        // Place the card's centre on the page centre point and rotate it about that point.
        cv::Mat place = cv::getRotationMatrix2D(cv::Point2f(0, 0), c.angle, 1.0);
        const cv::Point2f half(size.width / 2.0f, size.height / 2.0f);
        cv::Mat shift = (cv::Mat_<double>(3, 3) << 1, 0, -half.x, 0, 1, -half.y, 0, 0, 1);
        cv::Mat m = place * shift;
        m.at<double>(0, 2) += c.centre.x;
        m.at<double>(1, 2) += c.centre.y;
        cv::Mat warped, cover;
        cv::warpAffine(face, warped, m, page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        // A white mask warped by the same matrix marks coverage; pixels over half covered take the
        // card, the rest keep the background.
        cv::warpAffine(cv::Mat(size, CV_8UC1, cv::Scalar(255)), cover, m, page.size(), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT);
        warped.copyTo(page, cover > 127);
    }
    if (spec.noise > 0) {
        cv::Mat noise(page.size(), CV_16SC3);
        // Seeding OpenCV's global generator repeats the noise for a seed; the 16-bit signed copy
        // holds negative sums, and converting back saturates to 0..255.
        cv::theRNG().state = spec.seed;
        cv::randn(noise, 0, spec.noise);
        cv::Mat page16;
        page.convertTo(page16, CV_16SC3);
        page16 += noise;
        page16.convertTo(page, CV_8UC3);
    }
    return page;
}

CardSpec card_at(float x, float y, float angle, bool landscape) {
    return {{x, y}, landscape ? cv::Size2f(kCardH, kCardW) : cv::Size2f(kCardW, kCardH), angle};
}

PageSpec four_cards(int background, unsigned seed) {
    PageSpec spec;
    spec.background = background;
    spec.seed = seed;
    spec.cards = {card_at(340, 420, 1.5f), card_at(880, 430, -2.0f), card_at(350, 1080, -0.7f),
                  card_at(900, 1090, 2.4f)};
    return spec;
}

PageSpec three_cards(int background, unsigned seed) {
    PageSpec spec;
    spec.background = background;
    spec.seed = seed;
    spec.cards = {card_at(870, 400, -1.2f), card_at(330, 410, 2.2f), card_at(360, 1070, -3.1f)};
    return spec;
}

PageSpec one_card(int background, unsigned seed) {
    PageSpec spec;
    spec.background = background;
    spec.seed = seed;
    spec.width = 600;
    spec.height = 800;
    spec.cards = {card_at(310, 400, -2.5f)};
    return spec;
}

TempDir::TempDir() {
    // Process id plus a shared atomic counter give each instance a distinct path, even across
    // threads; removing first clears leftovers of an earlier run with the same id.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("kartello-cards-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string save_page(const cv::Mat& page, const TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    std::vector<int> params;
    // Quality 92 only for .jpg names; other formats use encoder defaults.
    if (name.ends_with(".jpg")) params = {kartello::cvfiles::IMWRITE_JPEG_QUALITY, 92};
    kartello::cvfiles::imwrite(path, page, params);
    return path;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> list_files(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Sorted because directory_iterator order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kartello::core::testing
