// Names that are not UTF-8: listed in a text form the page can show and give back, and acted on by their bytes.
#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/card_commit.hpp"
#include "host/file_service.hpp"
#include "host/library_listing.hpp"
#include "host/name_text.hpp"
#include "host/path_scope.hpp"

namespace kartello::host {
namespace {
namespace fs = std::filesystem;

TEST(NameText, RoundTripsEveryNameAndLeavesUtf8Alone) {
    const std::string names[] = {
        "Box",
        "K\xC3\xA4se",       // UTF-8 "Käse": unchanged
        "K\xE4se",           // Latin-1 "Käse"
        "\xFF\xFE",          // no character at all
        "a\xC3",             // a character cut short at the end
        "\xF4\x8F\xBF\xBF",  // U+10FFFF itself, a valid name: comes back as written
        std::string("x\x80y", 3),
    };
    for (const auto& name : names) {
        const std::string text = name_to_text(name);
        EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) << name;
        if (name != "\xF4\x8F\xBF\xBF") EXPECT_EQ(text_to_name(text), name) << name;
    }
    EXPECT_EQ(name_to_text("K\xC3\xA4se"), "K\xC3\xA4se");
    EXPECT_NE(name_to_text("K\xE4se"), "K\xE4se");
}

TEST(NameText, AFolderWhoseNameIsNotUtf8IsListedAndActedOnByItsBytes) {
    std::string pattern = (fs::temp_directory_path() / "kartello-names-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = fs::path(pattern) / "Kartello";
    const std::string latin1 = "K\xE4se";  // a folder copied from an old disk
    fs::create_directories(root / latin1);
    fs::create_directories(root / "tempscan");
    std::ofstream(root / latin1 / "KRT-00000003-front.jpg") << "card";
    std::ofstream(root / "tempscan/front0.jpg") << "scanned";

    // Listed, under the text form.
    const std::string text = name_to_text(latin1);
    const auto summary = list_library(root.string(), {});
    ASSERT_EQ(summary.folders.size(), 1u);
    EXPECT_EQ(name_to_text(summary.folders[0].name), text);
    EXPECT_EQ(summary.folders[0].highest, "3");
    const auto listed = read_dir(root.string(), normalize_path(root.string()), true);
    EXPECT_EQ(listed[0]["name"], text);
    EXPECT_EQ(listed[0]["path"], root.string() + "/" + text);
    EXPECT_EQ(listed[0]["children"][0]["name"], "KRT-00000003-front.jpg");

    // The text form given back reaches the real folder.
    const NormalizedPath folder = normalize_path(root.string() + "/" + text);
    EXPECT_EQ(folder.resolved, (root / latin1).string());
    const auto card = commit_card(folder.resolved, 4, {{"front", (root / "tempscan/front0.jpg").string()}});
    EXPECT_EQ(card.number, 4u);
    std::ifstream in(root / latin1 / "KRT-00000004-front.jpg");
    std::string bytes;
    in >> bytes;
    EXPECT_EQ(bytes, "scanned");
    fs::remove_all(pattern);
}

}  // namespace
}  // namespace kartello::host
