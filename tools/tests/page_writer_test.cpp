/*
 * Tests write_page and list_folder against a fresh temporary folder per test. Each test parses a
 * path pattern in which {} stands for the page number, passes write_page a number by reference,
 * and checks four things: the returned path, how far the number advanced, the bytes on disk and
 * what the folder holds afterwards.
 */
#include "tools/page_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kartello::tools {
namespace {

namespace fs = std::filesystem;

class PageWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep concurrent runs and separate tests from sharing a
        // folder. The "with space" subfolder makes every page path contain a space.
        dir_ = fs::temp_directory_path() / ("kartello-pages-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "with space");
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Sorted, so comparisons do not depend on the order in which the directory yields its entries.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_ / "with space")) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
};

TEST_F(PageWriterTest, WritesTheWholePageUnderItsNumber) {
    const auto pattern = PagePattern::parse((dir_ / "with space" / "scan_{}.jpg").string());
    ASSERT_TRUE(pattern);
    unsigned long number = 1;
    const std::string path = write_page(*pattern, number, {'a', 'b', 'c'});
    EXPECT_EQ(path, (dir_ / "with space" / "scan_1.jpg").string());
    // The number is left one past the page it used: the page is written as 1 and the number
    // becomes 2.
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(read(path), "abc");
    EXPECT_EQ(names(), std::vector<std::string>{"scan_1.jpg"});  // no temporary file left behind
    // The saved page carries the others-read permission bit.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST_F(PageWriterTest, NeverReplacesAPageThatAppearedMeanwhile) {
    const auto pattern = PagePattern::parse((dir_ / "with space" / "scan_{}.jpg").string());
    ASSERT_TRUE(pattern);
    std::ofstream(dir_ / "with space" / "scan_3.jpg") << "earlier page";
    std::ofstream(dir_ / "with space" / "scan_4.jpg") << "another";
    unsigned long number = 3;
    // Pages 3 and 4 already exist, so the page goes to 5 and the number ends at 6. Neither
    // existing file's content changes.
    EXPECT_EQ(write_page(*pattern, number, {'n'}), (dir_ / "with space" / "scan_5.jpg").string());
    EXPECT_EQ(number, 6u);
    EXPECT_EQ(read(dir_ / "with space" / "scan_3.jpg"), "earlier page");
    EXPECT_EQ(read(dir_ / "with space" / "scan_4.jpg"), "another");
    EXPECT_EQ(names(), (std::vector<std::string>{"scan_3.jpg", "scan_4.jpg", "scan_5.jpg"}));
}

TEST_F(PageWriterTest, FailsWithTheReasonWhenTheFolderIsMissing) {
    const auto pattern = PagePattern::parse((dir_ / "gone" / "scan_{}.jpg").string());
    ASSERT_TRUE(pattern);
    unsigned long number = 1;
    try {
        write_page(*pattern, number, {'x'});
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        // The error text carries the system's reason for the missing folder, not only a generic
        // failure.
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
}

TEST_F(PageWriterTest, ListsTheFolderAndNothingForAMissingOne) {
    std::ofstream(dir_ / "with space" / "scan_1.jpg") << "x";
    const auto listed = list_folder((dir_ / "with space").string());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "scan_1.jpg"), listed.end());
    // A folder that does not exist gives an empty list rather than an exception.
    EXPECT_TRUE(list_folder((dir_ / "gone").string()).empty());
}

}  // namespace
}  // namespace kartello::tools
