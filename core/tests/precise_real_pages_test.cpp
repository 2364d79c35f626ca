// The precise finder on real flatbed scans (../shared/samples/real): every item found, none invented (an empty lid
// gives none), and each outline within the IoU that the hand-marked truth allows. One test per page.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/page_source.hpp"
#include "core/precise_detection.hpp"
#include "core/tests/scan_generator.hpp"

namespace kartello::core {
namespace {

namespace fs = std::filesystem;

// The truth was marked by hand, within about 5-10 pixels and slightly inside the item's edge: an outline on the
// item's real edge scores about 0.93 against it, a cut that loses a strip of the item or takes in lid less.
constexpr double kRealMinIou = 0.85;

std::vector<std::string> real_pages() {
    std::vector<std::string> pages;
    const fs::path dir = fs::path(KARTELLO_SAMPLES_DIR) / "real";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        if (entry.path().extension() == ".json") pages.push_back(entry.path().stem().string());
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

class RealPage : public ::testing::TestWithParam<std::string> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealPage);

TEST_P(RealPage, EveryItemFoundNoneInventedEachWithinItsTruth) {
    const fs::path base = fs::path(KARTELLO_SAMPLES_DIR) / "real" / GetParam();
    std::ifstream in(fs::path(base).replace_extension(".json"));
    const nlohmann::json truth = nlohmann::json::parse(in);
    fs::path picture;
    for (const char* ext : {".png", ".jpg"}) {
        if (fs::exists(fs::path(base).replace_extension(ext))) picture = fs::path(base).replace_extension(ext);
    }
    ASSERT_FALSE(picture.empty()) << "no picture beside " << base;
    const DecodedPage page = read_page(picture.string());
    ASSERT_EQ(page.bgr.cols, truth.at("W").get<int>());
    ASSERT_EQ(page.bgr.rows, truth.at("H").get<int>());

    std::vector<testing::Quad> found;
    for (const CardOutline& o : find_cards_precise(page.bgr.rowRange(0, page.complete_rows))) {
        found.push_back({cv::Point2d(o.corners[0]), cv::Point2d(o.corners[1]), cv::Point2d(o.corners[2]),
                         cv::Point2d(o.corners[3])});
    }
    ASSERT_EQ(found.size(), truth.at("cards").size());
    for (const auto& card : truth.at("cards")) {
        testing::Quad q;
        for (int i = 0; i < 4; ++i)
            q[i] = {card.at("corners")[i][0].get<double>(), card.at("corners")[i][1].get<double>()};
        double best = 0;
        for (const testing::Quad& f : found) {
            best = std::max(best, testing::clipped_iou(q, f, page.bgr.cols, page.complete_rows));
        }
        EXPECT_GE(best, kRealMinIou);
    }
}

INSTANTIATE_TEST_SUITE_P(Precise, RealPage, ::testing::ValuesIn(real_pages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

}  // namespace
}  // namespace kartello::core
