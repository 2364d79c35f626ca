// get_cards_2 on whole pages: what the scan dialog relies on (order, names, files, frames,
// failures), on pages generated here.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "core/reference/cv_files.hpp"

#include "core/card_extraction.hpp"
#include "core/command_error.hpp"
#include "core/get_cards.hpp"
#include "core/image_decoder.hpp"
#include "core/reference/get_cards_literal.hpp"
#include "core/tests/page_fixtures.hpp"

namespace kartello::core {
namespace {

using testing::PageSpec;
using testing::TempDir;

// Adds 50 on each axis to the record's centre. For example, left 100 and width 200 give x = 100 +
// 100 + 50 = 250.
cv::Point2d record_centre(const CropData& r) {
    return {r.left + r.width / 2.0 + 50, r.top + r.height / 2.0 + 50};  // back to page pixels
}

// Runs get_cards_2 with border 1, margin 20 and prefix "front" by default, and requires an empty
// log. A page the test expects to be clean therefore fails if anything is reported.
std::vector<CropData> cut(const std::string& page, const TempDir& out, std::int32_t border = 1,
                          std::int32_t margin = 20, const std::string& prefix = "front") {
    std::ostringstream log;
    auto records = get_cards_2(page, border, margin, prefix, out.path().string(), log);
    EXPECT_EQ(log.str(), "");
    return records;
}

// Maps each position in reading order to the index of the drawn card in spec.cards.
struct OrderCase {
    const char* label;
    PageSpec spec;
    std::vector<int> card_index_in_reading_order;
};

// Files are numbered from 0 in reading order: rows top to bottom, then left to right. In the
// three-card page, drawn card 1 is read first, so numbering follows position, not drawing order.
// Each centre must be within 3 pixels of the drawn one and each side within 6. The longer side is
// compared with the card height because records may lie either way. The folder must hold exactly
// the named files.
TEST(GetCards, ReadsRowsOfTwoAndNumbersTheFiles) {
    const OrderCase cases[] = {
        {"four cards on white", testing::four_cards(255), {0, 1, 2, 3}},
        {"four cards on dark", testing::four_cards(20), {0, 1, 2, 3}},
        {"three cards, pair above one", testing::three_cards(255), {1, 0, 2}},
        {"three cards on dark", testing::three_cards(24), {1, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir, out;
        const auto records = cut(testing::save_page(testing::render_page(c.spec), dir, "page.jpg"), out);
        ASSERT_EQ(records.size(), c.card_index_in_reading_order.size());
        std::vector<std::string> expected_files;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto& truth = c.spec.cards[c.card_index_in_reading_order[i]];
            const std::string name = "front" + std::to_string(i) + ".jpg";
            expected_files.push_back(name);
            EXPECT_EQ(records[i].name, name);
            const cv::Point2d centre = record_centre(records[i]);
            EXPECT_NEAR(centre.x, truth.centre.x, 3.0) << name;
            EXPECT_NEAR(centre.y, truth.centre.y, 3.0) << name;
            EXPECT_NEAR(std::max(records[i].width, records[i].height), truth.size.height, 6) << name;
            EXPECT_NEAR(std::min(records[i].width, records[i].height), truth.size.width, 6) << name;
        }
        EXPECT_EQ(testing::list_files(out.path()), expected_files);
    }
}

// With border 0, margin 0 and prefix "back", the single card is written as back0.jpg and nothing
// else.
TEST(GetCards, OutPathAndPrefixNameTheFiles) {
    TempDir dir, out;
    const auto records =
        cut(testing::save_page(testing::render_page(testing::one_card(255)), dir, "page.jpg"), out, 0, 0, "back");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "back0.jpg");
    EXPECT_EQ(testing::list_files(out.path()), std::vector<std::string>{"back0.jpg"});
}

struct FrameCase {
    std::int32_t border;
    std::int32_t margin;
    int added;  // pixels added to each side
};

// Only border exactly 1 adds a frame. With margin 20 the image grows by 20 on every side, so a
// 200x300 crop becomes 240x340. Margin 0 adds nothing, and border 0 or 2 ignore the margin, even a
// negative one. The page is PNG so its input carries no JPEG loss. The top half of the frame must
// average below 8 in the first channel.
TEST(GetCards, BorderOneAddsABlackFrameOfMargin) {
    TempDir dir;
    const std::string page = testing::save_page(testing::render_page(testing::one_card(255)), dir, "page.png");
    const FrameCase cases[] = {{1, 20, 20}, {1, 0, 0}, {0, 20, 0}, {2, 20, 0}, {0, -5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("border " + std::to_string(c.border) + " margin " + std::to_string(c.margin));
        TempDir out;
        const auto records = cut(page, out, c.border, c.margin);
        ASSERT_EQ(records.size(), 1u);
        const cv::Mat card = kartello::cvfiles::imread(out.file(records[0].name), kartello::cvfiles::IMREAD_COLOR);
        const int crop_cols = std::min(records[0].width, records[0].height);  // written portrait
        const int crop_rows = std::max(records[0].width, records[0].height);
        EXPECT_EQ(card.cols, crop_cols + 2 * c.added);
        EXPECT_EQ(card.rows, crop_rows + 2 * c.added);
        if (c.added > 0) {
            cv::Mat frame_band = card(cv::Rect(0, 0, card.cols, c.added / 2));
            EXPECT_LT(cv::mean(frame_band)[0], 8.0);  // black, give or take JPEG ringing
        }
    }
}

// Unlike border 0 with margin -5 above, border 1 with a negative margin throws CommandError.
TEST(GetCards, NegativeMarginWithBorderStopsTheCommand) {
    TempDir dir, out;
    const std::string page = testing::save_page(testing::render_page(testing::one_card(255)), dir, "page.jpg");
    std::ostringstream log;
    EXPECT_THROW(get_cards_2(page, 1, -3, "front", out.path().string(), log), CommandError);
}

// A landscape card on an 800x700 page gets a record wider than tall. The file on disk has its
// columns equal to the record's height and its rows equal to its width, so it was turned to
// portrait.
TEST(GetCards, LandscapeCardIsWrittenPortraitAndRecordKeepsItsWidth) {
    PageSpec spec = testing::one_card(255);
    spec.width = 800;
    spec.height = 700;
    spec.cards = {testing::card_at(400, 350, -2.0f, true)};
    TempDir dir, out;
    const auto records = cut(testing::save_page(testing::render_page(spec), dir, "page.jpg"), out, 0, 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_GT(records[0].width, records[0].height);
    const cv::Mat card = kartello::cvfiles::imread(out.file(records[0].name));
    EXPECT_EQ(card.cols, records[0].height);
    EXPECT_EQ(card.rows, records[0].width);
}

struct ProbeCase {
    int background;
    std::size_t cards;  // a page-sized blob counts as one
    bool whole_page;
};

// Noise and shading are off so the background is exactly the given level. For light backgrounds
// the third card's centre must be found within 3 pixels. At 159 a single record must cover over 90
// percent of the page less 52 pixels in each dimension.
TEST(GetCards, ProbeValueSelectsTheBackgroundRule) {
    // 255 and 251 threshold at 230, 250 and 201 at 200, 200 and 160 at 120 (with cards drawn below
    // each threshold); 159 is a dark background whose first threshold 120 takes the whole bed.
    const ProbeCase cases[] = {{255, 3, false}, {251, 3, false}, {250, 3, false}, {201, 3, false},
                               {200, 3, false}, {160, 3, false}, {159, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("background " + std::to_string(c.background));
        PageSpec spec = testing::three_cards(c.background);
        spec.noise = 0;
        spec.shading = 0;
        TempDir dir, out;
        const auto records = cut(testing::save_page(testing::render_page(spec), dir, "page.png"), out, 0, 0);
        ASSERT_EQ(records.size(), c.cards);
        if (c.whole_page) {
            EXPECT_GT(records[0].width * records[0].height, 0.9 * (spec.width - 52) * (spec.height - 52));
        } else {
            EXPECT_NEAR(record_centre(records[2]).y, spec.cards[2].centre.y, 3.0);
        }
    }
}

// With no cards, light and dark backgrounds both give no records, no files and, through cut, an
// empty log.
TEST(GetCards, PageWithoutCardsGivesNoRecordsAndNoFiles) {
    for (int background : {255, 210, 180, 12}) {
        SCOPED_TRACE(background);
        PageSpec spec = testing::four_cards(background);
        spec.cards.clear();
        TempDir dir, out;
        EXPECT_TRUE(cut(testing::save_page(testing::render_page(spec), dir, "page.jpg"), out).empty());
        EXPECT_TRUE(testing::list_files(out.path()).empty());
    }
}

// An output folder that does not exist is not an error and is not created; the record is still
// returned.
TEST(GetCards, MissingOutputFolderStillReturnsTheRecords) {
    TempDir dir;
    const std::string page = testing::save_page(testing::render_page(testing::one_card(20)), dir, "page.jpg");
    std::ostringstream log;
    const auto records = get_cards_2(page, 1, 20, "front", dir.file("no-such-folder"), log);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("no-such-folder")));
}

#ifndef _WIN32
// A write that stops part way (a full disk) must not leave a card file holding the start of a picture: the card is
// then written whole or not at all, and its record is still returned as for a folder that cannot be written.
TEST(GetCards, CardsThatCannotBeWrittenWholeAreNotLeftHalfWritten) {
    TempDir dir, out;
    const std::string page = testing::save_page(testing::render_page(testing::four_cards(255)), dir, "page.jpg");
    TempDir whole;
    const auto expected = cut(page, whole);
    ASSERT_EQ(expected.size(), 4u);
    const auto card_bytes = std::filesystem::file_size(whole.file(expected[0].name));
    // In a child: the limit and the ignored signal stay out of this process, and a write past it fails with EFBIG.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is half the size the first card had in the unlimited run, so at least that
        // card cannot be written whole.
        const rlimit limit{card_bytes / 2, card_bytes / 2};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::ostringstream log;
        const auto records = get_cards_2(page, 1, 20, "front", out.path().string(), log);
        // _exit leaves the child without running test or static teardown; its exit code carries
        // only whether the record count matched.
        _exit(records.size() == expected.size() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the records are returned as before";
    // Any file that was left must equal its counterpart from the unlimited run byte for byte.
    for (const auto& file : testing::list_files(out.path())) {
        const auto bytes = testing::read_bytes((out.path() / file).string());
        EXPECT_TRUE(bytes == testing::read_bytes(whole.file(file)))
            << file << " is written whole or not at all (" << bytes.size() << " bytes)";
    }
}
#endif

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A missing file, plain text, a JPEG start marker followed by junk, an empty file, and a PNG
// renamed to .jpg all give no records. Each logs exactly one newline-terminated line starting
// "crop step error : ", and no file is written.
TEST(GetCards, UnreadablePagePrintsOneLineAndGivesNothing) {
    TempDir dir, out;
    write_file(dir.file("notes.txt"), "not an image");
    write_file(dir.file("broken.jpg"), "\xFF\xD8garbage that is no JPEG header");
    write_file(dir.file("empty.jpg"), "");
    const cv::Mat png_page = testing::render_page(testing::one_card(255));
    kartello::cvfiles::imwrite(dir.file("png-inside.jpg.png"), png_page);
    std::filesystem::rename(dir.file("png-inside.jpg.png"), dir.file("png-inside.jpg"));
    for (const char* name : {"missing.jpg", "notes.txt", "broken.jpg", "empty.jpg", "png-inside.jpg"}) {
        SCOPED_TRACE(name);
        std::ostringstream log;
        EXPECT_TRUE(get_cards_2(dir.file(name), 1, 20, "front", out.path().string(), log).empty());
        const std::string line = log.str();
        EXPECT_THAT(line, ::testing::StartsWith("crop step error : "));
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        EXPECT_EQ(line.back(), '\n');
    }
    EXPECT_TRUE(testing::list_files(out.path()).empty());
}

// Only the first 60 bytes of an encoded PNG are kept, so the size can be read but no pixels
// decode. Unlike the unreadable pages above, this throws a CommandError starting "convert error."
// and logs nothing.
TEST(GetCards, HeaderWithoutPixelsIsAConvertError) {
    TempDir dir, out;
    // A valid PNG header whose image data is cut off: the size reads, the decode yields nothing.
    std::vector<std::uint8_t> png;
    kartello::cvfiles::imencode(".png", testing::render_page(testing::one_card(255)), png);
    write_file(dir.file("cut.png"), std::string(png.begin(), png.begin() + 60));
    std::ostringstream log;
    try {
        get_cards_2(dir.file("cut.png"), 1, 20, "front", out.path().string(), log);
        FAIL() << "expected a rejection";
    } catch (const CommandError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("convert error."));
    }
    EXPECT_EQ(log.str(), "");
}

TEST(GetCards, TruncatedPageGivesOnlyTheCardsAboveTheDamage) {
    for (const int background : {255, 20}) {
        SCOPED_TRACE(background);
        TempDir dir, out_whole, out_cut;
        const std::string whole_path =
            testing::save_page(testing::render_page(testing::four_cards(background)), dir, "whole.jpg");
        const auto whole_records = cut(whole_path, out_whole);
        ASSERT_EQ(whole_records.size(), 4u);
        // Cut the file where the damage falls between the two rows of cards (rows 680 to 820).
        const std::vector<std::uint8_t> bytes = testing::read_bytes(whole_path);
        const std::string path = dir.file("cut.jpg");
        int complete_rows = 0;
        for (std::size_t kept = bytes.size() / 4; kept < bytes.size(); kept += bytes.size() / 200) {
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(kept));
            complete_rows = decode_page_bgr(path, page_decode_limit).complete_rows;
            if (complete_rows > 700) break;
        }
        ASSERT_GT(complete_rows, 700);
        ASSERT_LT(complete_rows, 800);

        std::ostringstream log;
        const auto records = get_cards_2(path, 1, 20, "front", out_cut.path().string(), log);
        // The two cards of the decoded rows exactly as on the whole page, nothing from the rows that were lost.
        EXPECT_EQ(records, std::vector<CropData>(whole_records.begin(), whole_records.begin() + 2));
        EXPECT_EQ(testing::list_files(out_cut.path()), (std::vector<std::string>{"front0.jpg", "front1.jpg"}));
        EXPECT_THAT(log.str(), ::testing::StartsWith("crop step error : "));
        EXPECT_THAT(log.str(),
                    ::testing::HasSubstr("only its first " + std::to_string(complete_rows) + " of 1650 rows"));
    }
}

TEST(GetCards, PagesOverThePixelLimitAreRejectedBeforeDecoding) {
    TempDir dir, out;
    // 30000 x 30000 colour pixels would need 2.7 GB; the header alone says so.
    std::vector<std::uint8_t> jpeg;
    kartello::cvfiles::imencode(".jpg", cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(128)), jpeg);
    // Finds the first 0xFF 0xC0 frame header and writes 30000, high byte first, into its height
    // field (bytes 5 and 6 after the marker) and width field (bytes 7 and 8).
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = jpeg[i + 7] = 30000 >> 8;
            jpeg[i + 6] = jpeg[i + 8] = 30000 & 0xFF;
            break;
        }
    }
    std::ofstream(dir.file("lying.jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    std::ostringstream log;
    // The rejection must come from the header size alone, naming 30000 by 30000 pixels and the
    // 536870912-byte decoding limit, with no files written.
    try {
        get_cards_2(dir.file("lying.jpg"), 1, 20, "front", out.path().string(), log);
        FAIL() << "expected a rejection";
    } catch (const CommandError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("convert error."));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("30000 by 30000 pixels"));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("more than the decoding limit of 536870912 bytes"));
    }
    EXPECT_TRUE(testing::list_files(out.path()).empty());
}

// Prefixes holding either slash, "..", a NUL, or an absolute path must each be refused with
// "prefix must be a plain name". Nothing may appear anywhere under root, including the sibling rw
// folder that "../rw/escaped" would reach from out. Ordinary prefixes, including an empty one,
// still name files; that second loop writes into root itself.
TEST(GetCards, PrefixIsAPlainName) {
    TempDir dir, root;
    const std::filesystem::path out = root.path() / "rw" / "out";
    std::filesystem::create_directories(out);
    const std::string page = testing::save_page(testing::render_page(testing::one_card(255)), dir, "page.png");
    const std::vector<std::string> refused = {"../escaped", "../rw/escaped", "sub/front",   "/tmp/front",
                                              "..",         "a..b",          "back\\slash", std::string("front\0x", 7)};
    for (const std::string& prefix : refused) {
        SCOPED_TRACE(prefix);
        std::ostringstream log;
        try {
            get_cards_2(page, 1, 20, prefix, out.string(), log);
            ADD_FAILURE() << "expected a rejection";
        } catch (const CommandError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("prefix must be a plain name"));
        }
    }
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
        if (!entry.is_directory()) written.push_back(entry.path().string());
    EXPECT_TRUE(written.empty()) << written.front();
    // Ordinary prefixes, also with dots and spaces, still name the files.
    for (const std::string prefix : {"front", "back.", "Box 3 front-", ""}) {
        SCOPED_TRACE(prefix);
        EXPECT_EQ(cut(page, root, 1, 20, prefix).at(0).name, prefix + "0.jpg");
    }
}

// Pages 12, 40 and 50 pixels square are too small for the detection region. Both get_cards_2 and
// reference::get_cards_literal must throw CommandError.
TEST(GetCards, PagesTooSmallForTheDetectionRegionAreRejected) {
    for (int side : {12, 40, 50}) {
        SCOPED_TRACE(side);
        TempDir dir, out;
        const std::string page = dir.file("tiny.png");
        kartello::cvfiles::imwrite(page, cv::Mat(side, side, CV_8UC3, cv::Scalar::all(255)));
        std::ostringstream log;
        EXPECT_THROW(get_cards_2(page, 1, 20, "front", out.path().string(), log), CommandError);
        EXPECT_THROW(reference::get_cards_literal(page, 1, 20, "front", out.path().string(), log), CommandError);
    }
}

// The 0.2 by 0.2 box crops to nothing and is skipped, but its number is still used, so the third
// box is written as front2.jpg. That record's left is the box centre x, 420, less half the
// record's width.
TEST(ExtractCards, EmptyCropUsesUpItsNumber) {
    TempDir out;
    const cv::Mat region(700, 600, CV_8UC3, cv::Scalar(40, 90, 160));
    const std::vector<cv::RotatedRect> rects = {
        {{200, 250}, {150, 210}, 0.f}, {{300, 300}, {0.2f, 0.2f}, 0.f}, {{420, 260}, {150, 210}, 0.f}};
    const auto records = extract_cards(region, 650, 750, rects, 0, 0, "front", out.path().string());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "front0.jpg");
    EXPECT_EQ(records[1].name, "front2.jpg");
    EXPECT_EQ(records[1].left, 420 - records[1].width / 2);
    EXPECT_EQ(testing::list_files(out.path()), (std::vector<std::string>{"front0.jpg", "front2.jpg"}));
}

// The box centred at x 5000 makes extract_cards throw, but front0.jpg, already written for the
// first box, stays on disk.
TEST(ExtractCards, BoxOutsideTheStraightenedPageStopsAfterEarlierCards) {
    TempDir out;
    const cv::Mat region(700, 600, CV_8UC3, cv::Scalar(40, 90, 160));
    const std::vector<cv::RotatedRect> rects = {{{200, 250}, {150, 210}, 0.f}, {{5000, 250}, {150, 210}, 0.f}};
    EXPECT_THROW(extract_cards(region, 650, 750, rects, 0, 0, "front", out.path().string()), CommandError);
    EXPECT_EQ(testing::list_files(out.path()), std::vector<std::string>{"front0.jpg"});
}

// The closing as first written (morphologyEx with the kernel's default anchor) drags every mask
// right and down by one pixel per iteration; the shift-free closing keeps the cards in place.
TEST(Closing, UnbalancedClosingShiftsCardsTheShiftFreeOneDoesNot) {
    const PageSpec spec = testing::four_cards(255);
    TempDir dir, a, b;
    const std::string page = testing::save_page(testing::render_page(spec), dir, "page.jpg");
    std::ostringstream log;
    // Each centre from the default closing must lie within 3 pixels of the drawn card. Each centre
    // from Closing::Unbalanced must lie more than 6 pixels to the right and below it.
    const auto fixed = reference::get_cards_literal(page, 0, 0, "f", a.path().string(), log);
    const auto shifted =
        reference::get_cards_literal(page, 0, 0, "f", b.path().string(), log, reference::Closing::Unbalanced);
    ASSERT_EQ(fixed.size(), 4u);
    ASSERT_EQ(shifted.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const cv::Point2d f = record_centre(fixed[i]);
        const cv::Point2d s = record_centre(shifted[i]);
        EXPECT_NEAR(f.x, spec.cards[i].centre.x, 3.0);
        EXPECT_NEAR(f.y, spec.cards[i].centre.y, 3.0);
        EXPECT_GT(s.x - spec.cards[i].centre.x, 6.0);
        EXPECT_GT(s.y - spec.cards[i].centre.y, 6.0);
    }
}

}  // namespace
}  // namespace kartello::core
