// get_cards_precise on generated scans of the hard situations: every card found and cut to its own edge, no
// false card, and the files and records of get_cards_2.
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include "core/reference/cv_files.hpp"

#include "core/get_cards_precise.hpp"
#include "core/page_source.hpp"
#include "core/precise_detection.hpp"
#include "core/tests/page_fixtures.hpp"
#include "core/tests/scan_generator.hpp"

namespace kartello::core {
namespace {

using testing::CardFace;
using testing::ScanCard;
using testing::ScanPage;
using testing::TempDir;

ScanPage letter(double dpi, cv::Vec3b lid, unsigned seed) {
    ScanPage page;
    page.dpi = dpi;
    page.width = static_cast<int>(8.5 * dpi);
    page.height = static_cast<int>(11 * dpi);
    page.lid = lid;
    page.seed = seed;
    return page;
}

ScanCard card(cv::Point2d centre_mm, double dpi, double angle, CardFace face, bool landscape = false) {
    ScanCard c;
    c.centre = centre_mm * (dpi / 25.4);
    c.angle = angle;
    c.face = face;
    c.landscape = landscape;
    return c;
}

std::string write(const testing::ScanFile& file, const TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    return path;
}

struct HardCase {
    const char* label;
    ScanPage page;
    double min_iou = 0.95;  // each card's outline against the truth
};

std::vector<HardCase> hard_cases() {
    std::vector<HardCase> cases;
    {
        ScanPage p = letter(150, {40, 40, 40}, 1);
        p.cards = testing::card_grid(p, 2, 1, 3, 12, {20, 30}, CardFace::BlackFramed);
        cases.push_back({"dark lid: black-framed cards keep their frame", p});
    }
    {
        ScanPage p = letter(150, {12, 12, 12}, 2);
        p.cards = {card({60, 70}, 150, -12, CardFace::ColourFramed), card({150, 180}, 150, 14, CardFace::BlackFramed)};
        cases.push_back({"black lid: coloured and black frames, turned", p});
    }
    {
        ScanPage p = letter(150, {246, 246, 246}, 3);
        p.cards = testing::card_grid(p, 2, 2, -2, 10, {25, 25}, CardFace::Cream);
        p.shadows = true;
        p.uneven_light = 0.2;
        cases.push_back({"white lid: cream cards, shadows, uneven light", p});
    }
    {
        ScanPage p = letter(150, {128, 128, 128}, 4);
        p.cards = testing::card_grid(p, 2, 1, 1, 20, {30, 40}, CardFace::FullArt);
        cases.push_back({"mid-grey lid: full-art cards", p});
    }
    {
        ScanPage p = letter(150, {246, 246, 246}, 5);
        p.cards = testing::card_grid(p, 3, 1, 4, 0, {12, 40}, CardFace::White);
        p.shadows = true;
        cases.push_back({"white lid: three cards edge to edge", p});
    }
    {
        ScanPage p = letter(150, {42, 40, 38}, 6);
        p.cards = {card({20, 28}, 150, 8, CardFace::White), card({130, 160}, 150, -5, CardFace::ColourFramed)};
        cases.push_back({"dark lid: a card over the top-left corner", p});
    }
    {
        ScanPage p = letter(150, {120, 62, 28}, 7);
        p.cards = {card({70, 80}, 150, 15, CardFace::FullArt, true), card({140, 200}, 150, -15, CardFace::White)};
        cases.push_back({"blue lid: landscape and portrait cards turned 15 degrees", p});
    }
    {
        ScanPage p = letter(300, {246, 246, 246}, 8);
        p.cards = testing::card_grid(p, 2, 2, 2, 15, {20, 20}, CardFace::FullArt);
        p.truncate = 0.6;
        cases.push_back({"cut-off file: cards only from the decoded rows", p});
    }
    {
        ScanPage p = letter(150, {214, 232, 242}, 9);
        p.cards = {card({60, 70}, 150, -4, CardFace::White)};
        p.png = true;
        cases.push_back({"PNG data named .jpg on a cream lid", p});
    }
    {
        ScanPage p;
        p.width = 900;
        p.height = 1200;
        p.lid = {30, 30, 30};
        p.seed = 10;
        p.cards = {card({38, 51}, 300, 1, CardFace::BlackFramed)};
        cases.push_back({"feeder page: no paper size, the scale comes from the card", p});
    }
    {
        ScanPage p = letter(150, {246, 246, 246}, 11);
        p.uneven_light = 0.25;
        p.shadows = true;
        cases.push_back({"an empty lid with uneven light gives no card", p});
    }
    {
        ScanPage p = letter(300, {246, 246, 246}, 12);
        p.cards = testing::card_grid(p, 2, 1, 1, 15, {25, 40}, CardFace::White);
        p.uneven_light = 0.15;
        cases.push_back({"white lid: white cards without shadow show only their paper edge", p});
    }
    {
        ScanPage p = letter(300, {246, 246, 246}, 14);
        p.cards = testing::card_grid(p, 2, 2, 1.5, 15, {20, 20}, CardFace::White);
        p.shadows = true;
        p.truncate = 0.55;
        cases.push_back({"cut-off file: a card crossed by the end of the data is cut where the data ends", p});
    }
    {
        // The data ends 8 mm into the lower row (the minimum part is 4 mm): those strips are cards too.
        ScanPage p = letter(150, {42, 40, 38}, 15);
        p.cards = testing::card_grid(p, 2, 2, 1, 10, {20, 20}, CardFace::ColourFramed);
        p.truncate_row = static_cast<int>((20 + 88 + 10 + 8) * 150 / 25.4);
        cases.push_back({"cut-off file: a strip of a few millimetres of a card is cut", p});
    }
    {
        ScanPage p = letter(300, {42, 40, 38}, 16);
        p.cards = {card({60, 70}, 300, 2, CardFace::LidBordered), card({150, 180}, 300, -3, CardFace::LidBordered)};
        cases.push_back({"dark lid: an outer border two grey levels above the lid stays on the card", p});
    }
    {
        // 1.2 mm of lid between the cards and the page's edges: too thin for the search, not for the outline.
        ScanPage p = letter(300, {128, 128, 128}, 17);
        const cv::Size size = testing::card_size(300);
        const double gap = 1.2 * 300 / 25.4;
        ScanCard first, second;
        first.centre = {gap + size.width / 2.0, gap + size.height / 2.0};
        second.centre = {p.width - gap - size.width / 2.0, p.height - gap - size.height / 2.0};
        first.face = CardFace::FullArt;
        second.face = CardFace::ColourFramed;
        p.cards = {first, second};
        cases.push_back({"grey lid: cards a millimetre from the page's edges keep their own edges", p, 0.99});
    }
    {
        // The lower row shows 45 mm of its cards: a part of a card's proportions, which must not set the scale.
        ScanPage p = letter(150, {42, 40, 38}, 18);
        p.cards = testing::card_grid(p, 2, 2, 1, 10, {20, 20}, CardFace::ColourFramed);
        p.truncate_row = static_cast<int>((20 + 88 + 10 + 45) * 150 / 25.4);
        cases.push_back({"cut-off file: a cut card of a card's proportions does not set the scale", p});
    }
    {
        // Six white cards 2.5 mm apart: the lid between them is too narrow for the search, which finds one blob.
        ScanPage p = letter(300, {128, 128, 128}, 19);
        p.cards = testing::card_grid(p, 3, 2, 1, 2.5, {6, 20}, CardFace::White);
        p.uneven_light = 0.2;
        cases.push_back({"grey lid: six cards laid close are each cut to their own edges", p, 0.97});
    }
    {
        // A black frame a few grey levels above a black lid on a page of no paper size: the card's proportions
        // show that the outline found is the inside alone.
        ScanPage p;
        p.width = 900;
        p.height = 1200;
        p.lid = {12, 12, 12};
        p.seed = 22;
        p.noise = 4;
        p.quality = 75;
        p.cards = {card({38, 51}, 300, 0.5, CardFace::BlackFramed)};
        cases.push_back({"feeder page, black lid: a black frame stays on the card", p, 0.97});
    }
    // A real scanner's page: the whole glass (216 x 297 mm), the frame's dark line or band along its edges.
    const auto glass = [](double dpi, cv::Vec3b lid, unsigned seed) {
        ScanPage page = letter(dpi, lid, seed);
        page.height = static_cast<int>(std::lround(11.69 * dpi));
        page.edge_bands = 1 | 8;
        page.edge_band_mm = 1.5;
        page.dust = 20;
        return page;
    };
    {
        ScanPage p = glass(300, {244, 244, 244}, 30);
        const cv::Size size = testing::card_size(300);
        ScanCard flush = card({0, 90}, 300, 0, CardFace::ColourFramed);
        flush.centre.x = size.width / 2.0;
        p.cards = {flush, card({140, 200}, 300, 2, CardFace::FullArt)};
        cases.push_back({"edge lines: a card against the glass edge is cut to the page's edge", p, 0.97});
    }
    {
        ScanPage p = glass(300, {128, 128, 128}, 31);
        const cv::Size size = testing::card_size(300);
        ScanCard corner = card({0, 0}, 300, 0, CardFace::FullArt);
        corner.centre = {size.width / 2.0, size.height / 2.0};
        ScanCard opposite = card({0, 0}, 300, 0, CardFace::BlackFramed);
        opposite.centre = {p.width - size.width / 2.0, p.height - size.height / 2.0};
        p.cards = {corner, opposite};
        cases.push_back({"edge lines: cards in two corners, flush with both edges", p, 0.97});
    }
    {
        ScanPage p = glass(300, {244, 244, 244}, 32);
        p.edge_band_mm = 2.5;
        p.dust = 60;
        cases.push_back({"edge bands, dust and hairs on an empty lid give no card", p});
    }
    {
        ScanPage p = glass(300, {244, 244, 244}, 33);
        p.cards = {card({60, 70}, 300, 45, CardFace::ColourFramed), card({150, 150}, 300, 80, CardFace::FullArt),
                   card({70, 230}, 300, 33, CardFace::BlackFramed, true)};
        cases.push_back({"turned by 33, 45 and 80 degrees: each straightened", p, 0.97});
    }
    {
        ScanPage p = glass(300, {128, 128, 128}, 34);
        p.lid_texture = 6;
        p.cards = testing::card_grid(p, 3, 2, 1, 4, {6, 30}, CardFace::FullArt);
        cases.push_back({"textured grey lid: six cards 4 mm apart stay apart", p, 0.95});
    }
    return cases;
}

// A failing case prints its situation rather than its bytes.
void PrintTo(const HardCase& c, std::ostream* os) { *os << c.label; }

// One test per situation, named by it, so that a failure names its page.
class HardPage : public ::testing::TestWithParam<HardCase> {};

std::string case_name(const ::testing::TestParamInfo<HardCase>& info) {
    std::string name;
    for (const char* c = info.param.label; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

TEST_P(HardPage, FindsEveryCardToItsEdge) {
    {
        const HardCase& c = GetParam();
        TempDir dir;
        const testing::ScanFile file = testing::make_scan_file(c.page);
        const std::string path = write(file, dir, "page.jpg");

        const DecodedPage page = read_page(path);
        // Within the block row (16 rows) that was cut off part-way.
        ASSERT_NEAR(page.complete_rows, file.complete_rows, 16);
        std::vector<testing::Quad> found;
        for (const CardOutline& o : find_cards_precise(page.bgr.rowRange(0, page.complete_rows))) {
            found.push_back({cv::Point2d(o.corners[0]), cv::Point2d(o.corners[1]), cv::Point2d(o.corners[2]),
                             cv::Point2d(o.corners[3])});
        }
        // Cards wholly below the decoded rows are not on the page; a card crossed by them is what they show of it.
        std::vector<testing::Quad> truth;
        for (const testing::Quad& q : file.truth) {
            if (testing::clipped_iou(q, q, c.page.width, page.complete_rows) > 0) truth.push_back(q);
        }
        ASSERT_EQ(found.size(), truth.size());
        for (std::size_t t = 0; t < truth.size(); ++t) {
            double best = 0;
            for (const testing::Quad& q : found) {
                best = std::max(best, testing::clipped_iou(truth[t], q, c.page.width, page.complete_rows));
            }
            EXPECT_GE(best, c.min_iou) << "card " << t;
        }

        std::ostringstream log;
        const auto records = get_cards_precise(path, 1, 20, "front", dir.path().string(), log);
        // A cut-off page says so in one line, and its cards are still cut.
        EXPECT_EQ(log.str().empty(), !page.damaged) << log.str();
        ASSERT_EQ(records.size(), truth.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].name, "front" + std::to_string(i) + ".jpg");
            const cv::Mat written = kartello::cvfiles::imread(dir.file(records[i].name));
            ASSERT_FALSE(written.empty());
            // Landscape cards are turned upright; the frame adds 20 pixels on every side.
            EXPECT_EQ(written.cols, std::min(records[i].width, records[i].height) + 40);
            EXPECT_EQ(written.rows, std::max(records[i].width, records[i].height) + 40);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(GetCardsPrecise, HardPage, ::testing::ValuesIn(hard_cases()), case_name);

TEST(GetCardsPrecise, RecordsReadRowsLeftToRightFromTheDetectionOrigin) {
    ScanPage p = letter(150, {40, 40, 40}, 21);
    p.cards = {card({150, 60}, 150, 0, CardFace::White), card({50, 62}, 150, 0, CardFace::White),
               card({100, 180}, 150, 0, CardFace::White, true)};
    TempDir dir;
    const std::string path = write(testing::make_scan_file(p), dir, "page.jpg");
    std::ostringstream log;
    const auto records = get_cards_precise(path, 0, 20, "back", dir.path().string(), log);
    ASSERT_EQ(records.size(), 3u);
    const cv::Size portrait = testing::card_size(150);
    // The left card of the upper row first, then the right one, then the lower row.
    const cv::Point2d expected_centres[] = {p.cards[1].centre, p.cards[0].centre, p.cards[2].centre};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].name, "back" + std::to_string(i) + ".jpg");
        // Positions are measured from (50, 50) of the page, as get_cards_2 measures them.
        EXPECT_NEAR(records[i].left + records[i].width / 2.0 + 50, expected_centres[i].x, 2.0);
        EXPECT_NEAR(records[i].top + records[i].height / 2.0 + 50, expected_centres[i].y, 2.0);
    }
    EXPECT_NEAR(records[0].width, portrait.width, 2);
    EXPECT_NEAR(records[0].height, portrait.height, 2);
    // The landscape card keeps its landscape size in the record and is written upright, without a frame.
    EXPECT_NEAR(records[2].width, portrait.height, 2);
    EXPECT_NEAR(records[2].height, portrait.width, 2);
    const cv::Mat written = kartello::cvfiles::imread(dir.file("back2.jpg"));
    EXPECT_EQ(written.size(), cv::Size(records[2].height, records[2].width));
}

TEST(GetCardsPrecise, FilesWithoutAPictureAnswerAnEmptyListWithOneLine) {
    TempDir dir;
    std::ofstream(dir.file("notes.jpg")) << "not a picture";
    for (const std::string& path : {dir.file("missing.jpg"), dir.file("notes.jpg"), dir.path().string()}) {
        SCOPED_TRACE(path);
        std::ostringstream log;
        EXPECT_TRUE(get_cards_precise(path, 1, 20, "front", dir.path().string(), log).empty());
        const std::string line = log.str();
        EXPECT_EQ(line.rfind("crop step error : ", 0), 0u) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    }
    EXPECT_EQ(testing::list_files(dir.path()), std::vector<std::string>{"notes.jpg"});
}

}  // namespace
}  // namespace kartello::core

namespace kartello::core {
namespace {

TEST(ReadPage, AFlatCleanLidIsPageNotDecoderFill) {
    // A page drawn without noise (a clean export, a canvas) has long runs of one flat colour at its foot; only a
    // file that really ends early loses rows.
    TempDir dir;
    cv::Mat page(600, 400, CV_8UC3, cv::Scalar(253, 253, 253));
    page(cv::Rect(50, 60, 150, 210)).setTo(cv::Scalar(40, 60, 200));
    const DecodedPage read = read_page(testing::save_page(page, dir, "clean.png"));
    EXPECT_EQ(read.complete_rows, 600);
    EXPECT_FALSE(read.damaged);
}

}  // namespace
}  // namespace kartello::core
