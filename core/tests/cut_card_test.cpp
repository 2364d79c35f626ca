// cut_card: a card cut again from its page out of a turned box, and the box each finder notes for card_outline.
#include "core/cut_card.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include "core/reference/cv_files.hpp"
#include <opencv2/imgproc.hpp>

#include "core/card_outline.hpp"
#include "core/dispatcher.hpp"
#include "core/get_cards.hpp"
#include "core/get_cards_precise.hpp"
#include "core/tests/page_fixtures.hpp"

namespace kartello::core {
namespace {

using nlohmann::json;
using testing::TempDir;

constexpr int kCardTone = 215;
constexpr int kMarkTone = 40;
constexpr int kLid = 25;

// A plain light card with a dark square mark 30 px in from its top-left corner, so that a cut shifted,
// turned or mirrored shows.
cv::Mat card_face(cv::Size size) {
    cv::Mat card(size, CV_8UC3, cv::Scalar::all(kCardTone));
    cv::rectangle(card, cv::Rect(30, 30, 40, 40), cv::Scalar::all(kMarkTone), cv::FILLED);
    return card;
}

struct LaidCard {
    cv::Mat page;
    Corners corners;  // the card's true box, in the card's own order
};

// The card laid on a dark lid, turned by `angle` degrees (anticlockwise as OpenCV turns) about its centre at
// `centre`. The true corners are where the warp puts the card's own corners.
LaidCard lay_card(cv::Size card_size, cv::Point2d centre, double angle) {
    const cv::Mat face = card_face(card_size);
    cv::Mat place = cv::getRotationMatrix2D(cv::Point2f(0, 0), angle, 1.0);
    // Card pixel index p goes to page index R (p - c) + centre, with c the card's index centre.
    const cv::Point2d c((card_size.width - 1) / 2.0, (card_size.height - 1) / 2.0);
    place.at<double>(0, 2) = centre.x - (place.at<double>(0, 0) * c.x + place.at<double>(0, 1) * c.y);
    place.at<double>(1, 2) = centre.y - (place.at<double>(1, 0) * c.x + place.at<double>(1, 1) * c.y);
    LaidCard laid;
    laid.page = cv::Mat(1100, 900, CV_8UC3, cv::Scalar::all(kLid));
    cv::warpAffine(face, laid.page, place, laid.page.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    const double w = card_size.width, h = card_size.height;
    const double edges[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (int i = 0; i < 4; ++i) {
        // Continuous positions sit half a pixel after the indices on both sides.
        const double x = edges[i][0] - 0.5, y = edges[i][1] - 0.5;
        laid.corners[i] = {place.at<double>(0, 0) * x + place.at<double>(0, 1) * y + place.at<double>(0, 2) + 0.5,
                           place.at<double>(1, 0) * x + place.at<double>(1, 1) * y + place.at<double>(1, 2) + 0.5};
    }
    return laid;
}

std::string save_png(const cv::Mat& page, const TempDir& dir) {
    const std::string path = dir.file("page.png");
    kartello::cvfiles::imwrite(path, page);
    return path;
}

// The fraction of the ring `inset` pixels in from the card file's edge that shows the lid instead of the card.
double lid_on_ring(const cv::Mat& card, int inset) {
    int lid = 0, all = 0;
    for (int y = inset; y < card.rows - inset; ++y) {
        for (int x = inset; x < card.cols - inset; ++x) {
            if (y != inset && y != card.rows - 1 - inset && x != inset && x != card.cols - 1 - inset) continue;
            const cv::Vec3b p = card.at<cv::Vec3b>(y, x);
            ++all;
            if ((p[0] + p[1] + p[2]) / 3 < (kCardTone + kLid) / 2) ++lid;
        }
    }
    return static_cast<double>(lid) / all;
}

// Centre of the dark mark on the card file.
cv::Point2d mark_centre(const cv::Mat& card) {
    cv::Mat grey, mask;
    cv::cvtColor(card, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, mask, (kCardTone + kMarkTone) / 2, 255, cv::THRESH_BINARY_INV);
    // Only the card's inside: the lid at a bad edge must not count as mark.
    const cv::Rect inside(8, 8, card.cols - 16, card.rows - 16);
    const cv::Moments m = cv::moments(mask(inside), true);
    if (m.m00 == 0) return {-1, -1};
    return {m.m10 / m.m00 + inside.x, m.m01 / m.m00 + inside.y};
}

struct TrueBoxCase {
    const char* label;
    cv::Size card;
    double angle;
    std::int32_t border;
    std::int32_t margin;
};

TEST(CutCard, TheTrueBoxGivesTheCardStraightWholeAndAtItsSize) {
    const TrueBoxCase cases[] = {
        {"upright", {300, 420}, 0, 0, 20},
        {"tilted as the 6 of hearts", {300, 420}, -4.93, 0, 20},
        {"tilted the other way", {300, 420}, 7.5, 0, 0},
        {"far turned", {300, 420}, 33, 0, 0},
        {"framed", {300, 420}, -3, 1, 20},
        {"landscape, turned upright", {420, 300}, 4, 0, 0},
    };
    for (const TrueBoxCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const LaidCard laid = lay_card(c.card, {450, 550}, c.angle);
        const std::string out = dir.file("card.jpg");
        cut_card(save_png(laid.page, dir), laid.corners, c.border, c.margin, out);
        const cv::Mat file = kartello::cvfiles::imread(out, kartello::cvfiles::IMREAD_COLOR);
        ASSERT_FALSE(file.empty());

        const bool framed = c.border == 1;
        const int frame = framed ? c.margin : 0;
        const bool turned = c.card.width > c.card.height;
        const cv::Size upright = turned ? cv::Size(c.card.height, c.card.width) : c.card;
        EXPECT_NEAR(file.cols, upright.width + 2 * frame, 2);
        EXPECT_NEAR(file.rows, upright.height + 2 * frame, 2);
        const cv::Mat card = file(cv::Rect(frame, frame, file.cols - 2 * frame, file.rows - 2 * frame));
        // Straight and whole: two pixels in from the edge it is all card, no lid.
        EXPECT_EQ(lid_on_ring(card, 2), 0.0);
        if (framed) EXPECT_LT(cv::mean(file.row(0))[0], 10);

        // The mark sits where the card has it: by the top-left corner, or after the clockwise quarter turn of
        // a landscape card by the top-right corner.
        const cv::Point2d expected = turned ? cv::Point2d(card.cols - 1 - 49.5, 49.5) : cv::Point2d(49.5, 49.5);
        const cv::Point2d mark = mark_centre(card);
        EXPECT_NEAR(mark.x, expected.x, 2);
        EXPECT_NEAR(mark.y, expected.y, 2);
    }
}

TEST(CutCard, EachFindersBoxCutsTheCardAgainAsTheFinderCutIt) {
    // The finders note their box beside each card file; cut_card on it gives the same card back.
    TempDir dir;
    const LaidCard laid = lay_card({300, 420}, {450, 550}, -6);
    const std::string page = save_png(laid.page, dir);
    using Finder = std::vector<CropData> (*)(const std::string&, std::int32_t, std::int32_t, const std::string&,
                                             const std::string&, std::ostream&);
    const std::pair<const char*, Finder> finders[] = {{"standard", &get_cards_2}, {"precise", &get_cards_precise}};
    for (const auto& [label, finder] : finders) {
        SCOPED_TRACE(label);
        std::ostringstream log;
        const auto records = finder(page, 0, 20, label, dir.path().string(), log);
        ASSERT_EQ(records.size(), 1u) << log.str();
        const std::string card_path = dir.file(records[0].name);
        const auto noted = card_outline(card_path);
        ASSERT_TRUE(noted.has_value());
        EXPECT_EQ(noted->page_width, laid.page.cols);
        EXPECT_EQ(noted->page_height, laid.page.rows);
        const Corners* box = &noted->corners;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR((*box)[i][0], laid.corners[i][0], 4) << "corner " << i;
            EXPECT_NEAR((*box)[i][1], laid.corners[i][1], 4) << "corner " << i;
        }
        const cv::Mat found = kartello::cvfiles::imread(card_path, kartello::cvfiles::IMREAD_COLOR);
        const std::string again = dir.file(std::string("again-") + label + ".jpg");
        cut_card(page, *box, 0, 20, again);
        const cv::Mat cut = kartello::cvfiles::imread(again, kartello::cvfiles::IMREAD_COLOR);
        ASSERT_EQ(cut.size(), found.size());
        cv::Mat diff;
        cv::absdiff(cut, found, diff);
        EXPECT_LT(cv::mean(diff)[0], 2.0);
        // The new file is noted with the box it was cut from.
        EXPECT_EQ(card_outline(again), noted);
        // On the wire: the corners to a hundredth of a pixel and the page's size.
        const DispatchResult answer = dispatch("card_outline", json{{"path", again}});
        ASSERT_TRUE(answer.ok) << answer.rejection;
        EXPECT_EQ(answer.value["page"], json::array({laid.page.cols, laid.page.rows}));
        ASSERT_EQ(answer.value["corners"].size(), 4u);
        EXPECT_NEAR(answer.value["corners"][2][1].get<double>(), noted->corners[2][1], 0.005);
    }
}

TEST(CutCard, ALandscapeBoxAndItsPortraitOrderGiveTheSameCard) {
    // A landscape box is turned a quarter clockwise; starting its corners at its bottom-left (its left edge on
    // top) gives that same card straight away, which is how the editor shows such a box.
    TempDir dir;
    const LaidCard laid = lay_card({420, 300}, {450, 550}, 3);
    const std::string page = save_png(laid.page, dir);
    const Corners& c = laid.corners;
    cut_card(page, c, 0, 0, dir.file("landscape.jpg"));
    cut_card(page, {c[3], c[0], c[1], c[2]}, 0, 0, dir.file("portrait.jpg"));
    const cv::Mat a = kartello::cvfiles::imread(dir.file("landscape.jpg")),
                  b = kartello::cvfiles::imread(dir.file("portrait.jpg"));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.cols, 300);
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    EXPECT_LT(cv::mean(diff)[0], 1.0);
}

TEST(CardOutline, AFileReplacedByAnotherWriterHasNoBox) {
    TempDir dir;
    const LaidCard laid = lay_card({300, 420}, {450, 550}, 3);
    const std::string out = dir.file("card.jpg");
    cut_card(save_png(laid.page, dir), laid.corners, 0, 0, out);
    ASSERT_TRUE(card_outline(out).has_value());
    std::ofstream(out, std::ios::binary | std::ios::app) << "x";
    EXPECT_FALSE(card_outline(out).has_value());
    EXPECT_FALSE(card_outline(dir.file("never-written.jpg")).has_value());
}

TEST(CutCard, ABadBoxOrAnUnwritableFileIsRefusedAndTheOldCardStays) {
    TempDir dir;
    const LaidCard laid = lay_card({300, 420}, {450, 550}, 0);
    const std::string page = save_png(laid.page, dir);
    const std::string card = dir.file("card.jpg");
    std::ofstream(card, std::ios::binary) << "old card";
    const Corners good = laid.corners;
    const Corners anticlockwise = {good[0], good[3], good[2], good[1]};
    const Corners crossed = {good[0], good[2], good[1], good[3]};
    const Corners dot = {{{10, 10}, {10.2, 10}, {10.2, 10.2}, {10, 10.2}}};
    Corners not_a_number = good;
    not_a_number[2][0] = std::nan("");
    const Corners huge = {{{0, 0}, {1e6, 0}, {1e6, 1e6}, {0, 1e6}}};
    struct Case {
        const char* label;
        Corners corners;
        std::string out;
        const char* says;
    };
    const Case cases[] = {
        {"anticlockwise", anticlockwise, card, "clockwise"},
        {"crossed", crossed, card, "clockwise"},
        {"smaller than a pixel", dot, card, "smaller than a pixel"},
        {"not a number", not_a_number, card, "not a number"},
        {"larger than any card file", huge, card, "larger than a card file"},
        {"not a JPEG name", good, dir.file("card.png"), ".jpg or .jpeg"},
        {"folder missing", good, dir.file("missing/card.jpg"), "save error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            cut_card(page, c.corners, 0, 0, c.out);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        std::ifstream in(card, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old card");
    }
}

TEST(CutCard, TheDispatcherDecodesCornersExactly) {
    const std::string head = R"({"path":"p.png","border":0,"margin":0,"outPath":"c.jpg","corners":)";
    struct Case {
        const char* corners;
        const char* rejection;  // nullptr: decodes (the body then fails on the missing page)
    };
    const Case cases[] = {
        {R"("0,0")",
         "invalid args `corners` for command `cut_card`: invalid type: string \"0,0\", expected four [x, y] corners"},
        {R"([[0,0],[1,0],[1,1]])",
         "invalid args `corners` for command `cut_card`: invalid length 3, expected four [x, y] corners"},
        {R"([[0,0],[1,0],[1,1],[0]])",
         "invalid args `corners` for command `cut_card`: invalid corner: sequence, expected four [x, y] corners"},
        {R"([[0,0],[1,0],[1,1],[0,"1"]])",
         "invalid args `corners` for command `cut_card`: invalid coordinate: string \"1\", expected four [x, y] "
         "corners"},
        {R"([[0.5,0],[100,0.25],[100,140],[0,140]])", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corners);
        std::ostringstream out;
        const DispatchResult r = dispatch("cut_card", json::parse(head + c.corners + "}"), out);
        EXPECT_FALSE(r.ok);
        if (c.rejection) {
            EXPECT_EQ(r.rejection, c.rejection);
        } else {
            EXPECT_EQ(r.rejection.find("invalid args"), std::string::npos) << r.rejection;
        }
    }
    // The first argument is checked first.
    EXPECT_EQ(dispatch("cut_card", json::object()).rejection,
              "invalid args `path` for command `cut_card`: command cut_card missing required key path");
    // An unknown file has no box: the answer is null.
    const DispatchResult none = dispatch("card_outline", json{{"path", "/nowhere/card.jpg"}});
    ASSERT_TRUE(none.ok);
    EXPECT_TRUE(none.value.is_null());
}

}  // namespace
}  // namespace kartello::core
