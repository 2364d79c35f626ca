// The pure rules of card detection: mask choice, contour acceptance and reading order.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "core/card_detection.hpp"
#include "core/card_order.hpp"

namespace kartello::core {
namespace {

struct MaskCase {
    int probe;
    double k;
    double threshold;
    int type;
};

// Probes above 250 give 230, probes from 201 to 250 give 200, and probes from 160 to 200 give 120,
// all inverted, whatever k is. At 159 and below the mask is a plain binary threshold of 140 minus
// k; for example, k 30 gives 110 and probe 0 with k 70 gives 70.
TEST(MaskRule, ProbeChoosesTheThreshold) {
    const MaskCase cases[] = {
        {255, 20, 230, cv::THRESH_BINARY_INV}, {251, 20, 230, cv::THRESH_BINARY_INV},
        {250, 20, 200, cv::THRESH_BINARY_INV}, {201, 90, 200, cv::THRESH_BINARY_INV},
        {200, 20, 120, cv::THRESH_BINARY_INV}, {160, 120, 120, cv::THRESH_BINARY_INV},
        {159, 20, 120, cv::THRESH_BINARY},     {159, 30, 110, cv::THRESH_BINARY},
        {159, 120, 20, cv::THRESH_BINARY},     {0, 70, 70, cv::THRESH_BINARY},
    };
    for (const auto& c : cases) {
        const MaskRule rule = mask_rule(c.probe, c.k);
        EXPECT_EQ(rule.threshold, c.threshold) << "probe " << c.probe << " k " << c.k;
        EXPECT_EQ(rule.type, c.type) << "probe " << c.probe << " k " << c.k;
        // The dark-background test switches at exactly the same probe as the threshold type, 159
        // and below.
        EXPECT_EQ(is_dark_background(c.probe), c.probe <= 159);
    }
}

// An upright rectangle contour with its corners only, as CHAIN_APPROX_SIMPLE gives it.
std::vector<cv::Point> box(int x, int y, int w, int h) { return {{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}}; }

struct AcceptanceCase {
    const char* label;
    std::vector<std::vector<cv::Point>> contours;
    std::vector<float> accepted_centre_x;  // which contours were accepted, by their centre x
    bool settled;
};

// Within limits of 10000 to 200000 area, the first contour is taken even when too large or
// elongated, but not when too small. Later contours need an area in range and a side ratio of at
// most 2.5. Acceptance settles when the accepted areas differ by no more than 1.8 times: 120000
// against 75000 (1.6) settles, and against 65000 (about 1.85) does not.
TEST(AcceptContours, RulesForFirstAndLaterContours) {
    const AreaLimits limits{10000, 200000};
    const AcceptanceCase cases[] = {
        {"single card settles", {box(0, 0, 250, 350)}, {125}, true},
        {"equal cards settle", {box(0, 0, 250, 350), box(1000, 0, 250, 350)}, {125, 1125}, true},
        {"too small is skipped even first", {box(0, 0, 50, 50), box(1000, 0, 250, 350)}, {1125}, true},
        {"first is taken even when too large", {box(0, 0, 800, 800), box(1000, 0, 250, 350)}, {400, 1125}, false},
        {"first is taken even when elongated", {box(0, 0, 60, 800), box(1000, 0, 250, 350)}, {30, 1125}, false},
        {"later too large is skipped", {box(0, 0, 250, 350), box(1000, 0, 800, 800)}, {125}, true},
        {"later wide is skipped", {box(0, 0, 250, 350), box(1000, 0, 700, 120)}, {125}, true},
        {"later tall is skipped", {box(0, 0, 250, 350), box(1000, 0, 100, 600)}, {125}, true},
        {"later small box is skipped", {box(0, 0, 250, 350), box(1000, 0, 150, 150)}, {125}, true},
        {"ratio 2.5 exactly is kept", {box(0, 0, 250, 350), box(1000, 0, 400, 160)}, {125, 1200}, true},
        {"uneven sizes do not settle", {box(0, 0, 300, 400), box(1000, 0, 250, 260)}, {150, 1125}, false},
        {"sizes within 1.8 settle", {box(0, 0, 300, 400), box(1000, 0, 250, 300)}, {150, 1125}, true},
        {"nothing accepted", {box(0, 0, 20, 20)}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Acceptance a = accept_contours(c.contours, limits);
        std::vector<float> xs;
        // The boxes have distinct centre x values, so the list shows both which contours were
        // accepted and their order.
        for (const auto& r : a.rects) xs.push_back(r.center.x);
        EXPECT_EQ(xs, c.accepted_centre_x);
        EXPECT_EQ(a.settled(), c.settled);
    }
}

struct OrderCase {
    const char* label;
    std::vector<cv::Point2f> centres;  // in acceptance order
    std::vector<cv::Point2f> expected;
};

// Centres are sorted by y and then taken in consecutive pairs, each pair ordered by x. Rows
// therefore come from position in the sorted list, not from nearness in y: three cards at y 400
// become 200, 800, then 500 alone.
TEST(OrderCards, RowsOfTwoTopToBottomLeftToRight) {
    const OrderCase cases[] = {
        {"four cards",
         {{900, 1100}, {300, 1090}, {880, 400}, {320, 420}},
         {{320, 420}, {880, 400}, {300, 1090}, {900, 1100}}},
        {"three cards: pair above one", {{350, 1070}, {870, 400}, {330, 410}}, {{330, 410}, {870, 400}, {350, 1070}}},
        {"equal x keeps sorted order", {{500, 420}, {500, 400}}, {{500, 400}, {500, 420}}},
        {"equal y keeps acceptance order then pairs",
         {{800, 400}, {200, 400}, {500, 400}},
         {{200, 400}, {800, 400}, {500, 400}}},
        {"single card", {{10, 10}}, {{10, 10}}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<cv::RotatedRect> rects;
        // Size and angle are the same for every rect, so only the centres can affect the order.
        for (const auto& p : c.centres) rects.emplace_back(p, cv::Size2f(100, 140), 0.f);
        order_cards(rects);
        std::vector<cv::Point2f> got;
        for (const auto& r : rects) got.push_back(r.center);
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
}  // namespace kartello::core
