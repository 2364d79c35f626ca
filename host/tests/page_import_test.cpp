/*
 * Tests how chosen picture files become pages: page_extension maps a file name to the picture kind
 * kept for it, or to nothing, and copy_pages_into copies the chosen files, in order, into the scan
 * folder under import_N names. Each test gets its own folder with a "chosen" part, filled through
 * write, and a "tempscan" part that the copies go to, read back with read.
 */
#include "host/page_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;
using kartello::host::copy_pages_into;
using kartello::host::page_extension;

namespace {

class PageImport : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and separate tests apart; remove_all
        // first clears anything a failed earlier run left.
        root = fs::temp_directory_path() / ("kartello-import-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "chosen");
        fs::create_directories(root / "tempscan");
    }
    void TearDown() override { fs::remove_all(root); }
    std::string write(const std::string& name, const std::string& bytes) {
        const auto path = root / "chosen" / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads every byte up to the end of the file, whitespace included.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path root;
};

}  // namespace

TEST(PageExtension, KeepsOnlyPictureKindsTheFindersRead) {
    // Matching ignores case, "jpeg" becomes "jpg" and "tiff" becomes "tif"; only the last
    // extension counts, so "g.jpg.exe" is refused, while ".jpg" still counts as a jpg.
    const std::pair<const char*, const char*> cases[] = {
        {"a.jpg", "jpg"}, {"B.JPEG", "jpg"}, {"c.Png", "png"},  {"d.tif", "tif"}, {"e.TIFF", "tif"},
        {"f.gif", ""},    {"noext", ""},     {"g.jpg.exe", ""}, {".jpg", "jpg"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(page_extension(name), want) << name;
}

TEST_F(PageImport, CopiesInOrderUnderFreeNamesAndNeverReplacesAFile) {
    // An existing import_1.jpg takes that number, so the copies have to start at 2.
    std::ofstream(root / "tempscan" / "import_1.jpg") << "earlier";
    const auto pages =
        copy_pages_into({write("Front Page.JPG", "front"), write("back.tiff", "back")}, (root / "tempscan").string());
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].name, "import_2.jpg");
    EXPECT_EQ(pages[0].original, "Front Page.JPG");
    // Each page gets the next free number, 2 then 3, and its extension in the normalised form; the
    // original name is kept beside it.
    EXPECT_EQ(pages[1].name, "import_3.tif");
    EXPECT_EQ(read(root / "tempscan" / "import_1.jpg"), "earlier");
    EXPECT_EQ(read(root / "tempscan" / "import_2.jpg"), "front");
    EXPECT_EQ(read(root / "tempscan" / "import_3.tif"), "back");
}

TEST_F(PageImport, AFileThatIsNoPageFailsTheImportAndLeavesNoCopy) {
    const auto good = write("page.png", "png");
    // A file that is not a picture, or one that does not exist, after a good page must throw, and
    // the good page's copy must not be left behind.
    EXPECT_THROW(copy_pages_into({good, write("notes.txt", "x")}, (root / "tempscan").string()), std::runtime_error);
    EXPECT_THROW(copy_pages_into({good, (root / "chosen" / "gone.jpg").string()}, (root / "tempscan").string()),
                 std::runtime_error);
    EXPECT_TRUE(fs::is_empty(root / "tempscan"));
}
