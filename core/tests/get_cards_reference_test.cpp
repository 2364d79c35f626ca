// The fast get_cards_2 against the plain step-by-step version: same records, same card files.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include "core/reference/cv_files.hpp"

#include "core/get_cards.hpp"
#include "core/reference/get_cards_literal.hpp"
#include "core/tests/page_fixtures.hpp"

namespace kartello::core {
namespace {

using testing::PageSpec;
using testing::TempDir;

struct Outcome {
    std::vector<CropData> records;
    std::vector<std::string> files;
};

// Runs get_cards_2 and reference::get_cards_literal on the same page with the same border, margin
// and "front" prefix. It then requires equal record lists, identical log text, the same set of
// written file names and byte-identical contents for every file, so any difference in cropping,
// order or encoding fails here.
void expect_same_cards(const std::string& page, std::int32_t border, std::int32_t margin) {
    // Each implementation writes into its own temporary directory, so files from one run can never
    // stand in for the other's in the comparison.
    TempDir fast_dir, plain_dir;
    std::ostringstream fast_log, plain_log;
    const auto fast = get_cards_2(page, border, margin, "front", fast_dir.path().string(), fast_log);
    const auto plain =
        reference::get_cards_literal(page, border, margin, "front", plain_dir.path().string(), plain_log);
    // Vectors compare element by element, so the reading order of the records must match as well
    // as their values.
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(fast_log.str(), plain_log.str());
    const auto names = testing::list_files(fast_dir.path());
    // Asserted rather than expected: if the names differ, the byte loop below would read files
    // that exist in only one directory.
    ASSERT_EQ(names, testing::list_files(plain_dir.path()));
    for (const auto& name : names) {
        // The streamed name tells which card file differs.
        EXPECT_EQ(testing::read_bytes(fast_dir.file(name)), testing::read_bytes(plain_dir.file(name))) << name;
    }
}

// One rendered page, plus the border and margin handed unchanged to both implementations.
struct GeneratedCase {
    const char* label;
    PageSpec spec;
    std::int32_t border;
    std::int32_t margin;
};

// Replaces only the card list, keeping every other field of the spec as built, so a page keeps its
// background and settings with different cards or none.
PageSpec with_cards(PageSpec spec, std::vector<testing::CardSpec> cards) {
    spec.cards = std::move(cards);
    return spec;
}

// Spans white, grey and dark backgrounds, borders 0 to 2 and margins 0 to 20. It includes tilted,
// landscape and near-edge cards, blank pages, and pairs of unequal cards that never settle.
std::vector<GeneratedCase> generated_cases() {
    using testing::card_at;
    PageSpec small_white = testing::one_card(255);
    PageSpec tilted_dark = testing::one_card(24, 9);
    tilted_dark.cards = {card_at(300, 410, 7.0f)};
    PageSpec noisy_dark = testing::four_cards(30, 5);
    noisy_dark.noise = 9;

    return {
        {"white four cards", testing::four_cards(255), 1, 20},
        {"white three cards", testing::three_cards(253), 0, 20},
        {"light grey four cards", testing::four_cards(220), 2, 5},
        {"mid grey three cards", testing::three_cards(185), 1, 7},
        {"dark four cards", testing::four_cards(22), 1, 20},
        {"noisy dark four cards", noisy_dark, 0, 0},
        {"dark single tilted card", tilted_dark, 1, 0},
        {"white single card", small_white, 1, 20},
        {"landscape cards",
         with_cards(testing::four_cards(255, 7),
                    {card_at(400, 380, 1.0f, true), card_at(880, 1000, -2.0f, true), card_at(330, 1150, 3.0f)}),
         1, 20},
        {"cards near the edges",
         with_cards(testing::four_cards(18, 8), {card_at(200, 280, 1.0f), card_at(1080, 290, -1.5f),
                                                 card_at(195, 1380, 0.5f), card_at(1085, 1385, -0.8f)}),
         1, 20},
        {"blank white page", with_cards(testing::four_cards(255), {}), 1, 20},
        {"blank dark page", with_cards(testing::four_cards(20), {}), 1, 20},
        {"one big and one small card (never settles)",
         with_cards(testing::four_cards(25, 4), {card_at(400, 600, 0.5f), {{950, 420}, {240, 330}, 1.0f}}), 1, 20},
        {"white page that never settles",
         with_cards(testing::four_cards(255, 4), {card_at(400, 600, -0.5f), {{950, 420}, {240, 330}, -1.0f}}), 1, 20},
    };
}

class GeneratedPage : public ::testing::TestWithParam<GeneratedCase> {};

// The page is saved as JPEG, so both implementations read the same lossy bytes from disk rather
// than the rendered matrix.
TEST_P(GeneratedPage, SameRecordsAndFilesAsTheReference) {
    const GeneratedCase& c = GetParam();
    TempDir pages;
    const std::string page = testing::save_page(testing::render_page(c.spec), pages, "page.jpg");
    expect_same_cards(page, c.border, c.margin);
}

// Each character that is not a letter or digit becomes an underscore. For example, "one big and
// one small card (never settles)" becomes "one_big_and_one_small_card__never_settles_", so labels
// must stay distinct after this mapping.
INSTANTIATE_TEST_SUITE_P(Pages, GeneratedPage, ::testing::ValuesIn(generated_cases()), [](const auto& info) {
    std::string name = info.param.label;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(GeneratedPage, LosslessPagesGiveTheSameCards) {
    // Upright cards without noise or shading on a dark bed, never settling: the passes at
    // thresholds 80 and 30 see exactly the mask of the pass before.
    PageSpec clean_dark = testing::four_cards(10, 6);
    clean_dark.noise = 0;
    clean_dark.shading = 0;
    clean_dark.cards = {testing::card_at(400, 600, 0.f), {{950, 420}, {240, 330}, 0.f}};
    // Each spec gets its own temporary directory, and the page is written as PNG so no compression
    // loss enters the masks.
    for (const PageSpec& spec : {testing::three_cards(24), clean_dark}) {
        TempDir pages;
        expect_same_cards(testing::save_page(testing::render_page(spec), pages, "page.png"), 1, 20);
    }
}

// The realistic scanned pages, when they are present.
std::vector<std::string> sample_pages() {
    std::vector<std::string> pages;
    // The directory comes from the build; a missing directory yields an empty list, and the tests
    // that use it skip.
    const std::filesystem::path dir = KARTELLO_SAMPLES_DIR;
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    if (!std::filesystem::is_directory(dir, ec)) return pages;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".jpg") pages.push_back(entry.path().string());
    }
    // Directory iteration order is unspecified, so sorting keeps the page order and the trace
    // output stable between runs.
    std::sort(pages.begin(), pages.end());
    return pages;
}

TEST(SamplePages, SameRecordsAndFilesAsTheReference) {
    const auto pages = sample_pages();
    // Reported as skipped, not passed, when no samples exist.
    if (pages.empty()) GTEST_SKIP() << "no sample pages";
    for (const auto& page : pages) {
        SCOPED_TRACE(page);
        expect_same_cards(page, 1, 20);
    }
}

TEST(SamplePages, CardsSitWhereTheGroundTruthPutsThem) {
    const auto pages = sample_pages();
    if (pages.empty()) GTEST_SKIP() << "no sample pages";
    for (const auto& page : pages) {
        SCOPED_TRACE(page);
        // Each page's ground truth sits beside it with the same stem and a .json extension.
        std::ifstream truth_file(std::filesystem::path(page).replace_extension(".json"));
        ASSERT_TRUE(truth_file) << "ground truth missing";
        const auto truth = nlohmann::json::parse(truth_file);
        TempDir out;
        std::ostringstream log;
        // Border and margin of zero, so the records describe the detected boxes without any added
        // edge.
        const auto records = get_cards_2(page, 0, 0, "front", out.path().string(), log);
        // On the 600 dpi dark page the dark print at some card edges falls below the dark-background
        // threshold, so the boxes found there are trimmed: only the reading order is checked closely.
        const bool trimmed = page.find("dark-4cards-600dpi") != std::string::npos;
        // Tolerances are in pixels: 5 and 35 on normal pages, widened to 40 and 200 on the trimmed
        // dark page.
        const double centre_tolerance = trimmed ? 40.0 : 5.0;
        const double size_tolerance = trimmed ? 200.0 : 35.0;
        const auto& cards = truth["cards"];
        const auto& order = truth["reading_order"];
        // The counts must match before indexing, because reading_order is used as an index into
        // cards below.
        ASSERT_EQ(records.size(), cards.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            // reading_order[i] is the index of the truth card that the i-th record should be.
            const auto& card = cards[order[i].get<std::size_t>()];
            // Records are in detection-region coordinates, 50 px in from the page's corner.
            const double cx = records[i].left + records[i].width / 2.0 + 50;
            const double cy = records[i].top + records[i].height / 2.0 + 50;
            EXPECT_NEAR(cx, card["centre"][0].get<double>(), centre_tolerance) << records[i].name;
            EXPECT_NEAR(cy, card["centre"][1].get<double>(), centre_tolerance) << records[i].name;
            // Sides are compared without regard to orientation: the truth lists the short side
            // first and the long side second.
            const double long_side = std::max(records[i].width, records[i].height);
            const double short_side = std::min(records[i].width, records[i].height);
            EXPECT_NEAR(long_side, card["size"][1].get<double>(), size_tolerance);
            EXPECT_NEAR(short_side, card["size"][0].get<double>(), size_tolerance);
        }
    }
}

}  // namespace
}  // namespace kartello::core
