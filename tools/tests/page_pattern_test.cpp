/*
 * Tests PagePattern, a path whose file name holds a "{}" marker: path_for builds numbered page
 * paths, directory gives the folder, number_of reads the number back from a bare file name, and
 * first_free_number picks the next number after those already in a directory listing.
 */
#include "tools/page_pattern.hpp"

#include <gtest/gtest.h>

namespace kartello::tools {
namespace {

// Only the marker in the file name is replaced, so "/odd{}dir" keeps its braces; a bare file name
// has "." as its folder and a file at the root has "/".
TEST(PagePattern, ReplacesTheMarkerInTheFileName) {
    struct Case {
        const char* pattern;
        unsigned long number;
        const char* path;
        const char* directory;
    } cases[] = {
        {"/home/ann/Documents/Kartello/tempscan/scan_{}.jpg", 3, "/home/ann/Documents/Kartello/tempscan/scan_3.jpg",
         "/home/ann/Documents/Kartello/tempscan"},
        {"/home/ann/My Cards/temp scan/scan_{}.jpg", 12, "/home/ann/My Cards/temp scan/scan_12.jpg",
         "/home/ann/My Cards/temp scan"},
        {"/odd{}dir/scan_{}.jpg", 1, "/odd{}dir/scan_1.jpg", "/odd{}dir"},
        {"scan_{}.jpg", 7, "scan_7.jpg", "."},
        {"/scan_{}.jpg", 2, "/scan_2.jpg", "/"},
        {"/tmp/{}", 5, "/tmp/5", "/tmp"},
    };
    for (const auto& c : cases) {
        const auto p = PagePattern::parse(c.pattern);
        ASSERT_TRUE(p) << c.pattern;
        EXPECT_EQ(p->path_for(c.number), c.path);
        EXPECT_EQ(p->directory(), c.directory);
    }
}

TEST(PagePattern, NeedsTheMarkerInTheFileName) {
    // Each rejected pattern lacks a marker in its file name: none at all, one only in a folder, or
    // an empty string.
    for (const char* bad : {"/tmp/scan.jpg", "/tmp/{}/scan.jpg", "", "{}/page.jpg"})
        EXPECT_FALSE(PagePattern::parse(bad)) << bad;
}

TEST(PagePattern, ReadsTheNumberOnlyFromItsOwnNames) {
    const auto p = PagePattern::parse("/x/scan_{}.jpg");
    ASSERT_TRUE(p);
    struct Case {
        const char* name;
        std::optional<unsigned long> number;
    } cases[] = {
        {"scan_1.jpg", 1},
        {"scan_0042.jpg", 42},
        {"scan_.jpg", std::nullopt},
        {"scan_1.jpeg", std::nullopt},
        {"scan_1a.jpg", std::nullopt},
        {"crop_30.jpg", std::nullopt},
        {"scan_-1.jpg", std::nullopt},
        {"xscan_5.jpg", std::nullopt},
        {"scan_99999999999999999999999.jpg", std::nullopt},  // too large to be one of ours
    };
    // A name counts only with the pattern's exact prefix and suffix around decimal digits; leading
    // zeros are read through ("0042" gives 42), while a sign, letters, no digits or a value past
    // unsigned long give nullopt.
    for (const auto& c : cases) EXPECT_EQ(p->number_of(c.name), c.number) << c.name;
}

TEST(PagePattern, StartsAfterTheHighestPageAlreadyThere) {
    const auto p = PagePattern::parse("/x/scan_{}.jpg");
    ASSERT_TRUE(p);
    // An empty listing, like one with only other files, starts at 1.
    EXPECT_EQ(p->first_free_number({}), 1u);
    EXPECT_EQ(p->first_free_number({".", "..", "front0.jpg", "crop_30.jpg"}), 1u);
    EXPECT_EQ(p->first_free_number({"scan_1.jpg", "scan_2.jpg"}), 3u);
    // The highest number, 10, is found by value even though "scan_9.jpg" comes before it in the
    // listing; 10 + 1 gives 11.
    EXPECT_EQ(p->first_free_number({"scan_9.jpg", "scan_2.jpg", "scan_10.jpg"}), 11u);  // numeric, not text order
    EXPECT_EQ(p->first_free_number({"scan_4.jpg"}), 5u);  // gaps below are never filled: they may be in use
}

}  // namespace
}  // namespace kartello::tools
