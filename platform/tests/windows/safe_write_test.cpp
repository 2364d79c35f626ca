// Whole-file writes on Windows: the bytes exactly as given, the old file or the new one and nothing between,
// no temporary left behind, and a living writer's temporary never taken for a stale one.
#include "platform/safe_write.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/utf8_path.hpp"

namespace kartello::platform {
namespace {

namespace fs = std::filesystem;

class SafeWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent runs apart; remove_all first clears anything an earlier
        // run with the same id left behind.
        dir_ = fs::temp_directory_path() /
               path_from_utf8("kartello safe write K\xc3\xa4se " + std::to_string(GetCurrentProcessId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Paths travel as UTF-8 strings and are converted at each file-system call, so the non-ASCII
    // folder name survives.
    std::string file(const std::string& name) const { return utf8_from_path(dir_ / path_from_utf8(name)); }
    static std::string get(const std::string& path) {
        std::ifstream in(path_from_utf8(path), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::size_t entries() const {
        // Counts every entry, temporaries included, so leftovers change the number.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

// Line ends and a Ctrl-Z inside: a text-mode write would turn "\n" into "\r\n".
const std::string picture_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("a\nb\r\nc\0d", 8);

TEST_F(SafeWriteTest, ReplaceWritesTheBytesExactlyOverAnExistingFile) {
    const std::string target = file(
        "R\xc3\xbc"
        "cken0.jpg");
    std::ofstream(path_from_utf8(target), std::ios::binary) << "old";
    EXPECT_TRUE(write_file(target, picture_bytes, WriteMode::Replace));
    EXPECT_EQ(get(target), picture_bytes);
    EXPECT_TRUE(write_file(target, "new", WriteMode::Replace));
    EXPECT_EQ(get(target), "new");
    // Only the target remains after two replacements.
    EXPECT_EQ(entries(), 1u);  // no temporary left
}

TEST_F(SafeWriteTest, NeverReplaceLeavesAnExistingNameAlone) {
    EXPECT_TRUE(write_file(file("front0.jpg"), picture_bytes, WriteMode::NeverReplace));
    EXPECT_FALSE(write_file(file("front0.jpg"), "other", WriteMode::NeverReplace));
    EXPECT_EQ(get(file("front0.jpg")), picture_bytes);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SafeWriteTest, FailuresLeaveTheTargetAndNoTemporary) {
    const std::string locked = file("card.jpg");
    std::ofstream(path_from_utf8(locked), std::ios::binary) << "keep";
    // The read-only attribute makes Replace fail with EACCES; it is reset below so the file can be
    // read and TearDown can delete it.
    SetFileAttributesW(path_from_utf8(locked).c_str(), FILE_ATTRIBUTE_READONLY);
    fs::create_directories(dir_ / "folder.jpg");
    struct Case {
        std::string target;
        int error;
    };
    for (const Case& c :
         {Case{locked, EACCES}, Case{file("folder.jpg"), EISDIR}, Case{file("missing\\x.jpg"), ENOENT}}) {
        try {
            write_file(c.target, "new", WriteMode::Replace);
            ADD_FAILURE() << "expected a failure for " << c.target;
        } catch (const WriteError& e) {
            EXPECT_EQ(e.error(), c.error) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("cannot write " + c.target + ": ", 0), 0u) << e.what();
        }
    }
    SetFileAttributesW(path_from_utf8(locked).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(get(locked), "keep");
    // 2 = the locked card and the folder, so no temporary is left by any of the three failures.
    EXPECT_EQ(entries(), 2u);
}

TEST_F(SafeWriteTest, OnlyTemporariesNoWriterHoldsAreRemoved) {
    // A name of the own-temporary shape with no writer behind it.
    std::ofstream(dir_ / ".kartello-tmp-abc123", std::ios::binary) << "left by a writer that died";
    std::ofstream(dir_ / "front0.jpg", std::ios::binary) << "a card";
    {
        StagedFile live(utf8_from_path(dir_), "being written", file("back0.jpg"));
        // Even at age 0, only the abandoned temporary is removed; the live writer's temporary is
        // kept.
        EXPECT_EQ(remove_stale_temporaries(utf8_from_path(dir_), is_own_temporary_name, std::chrono::seconds(0)), 1u);
        EXPECT_TRUE(fs::exists(path_from_utf8(live.path())));
        EXPECT_FALSE(fs::exists(dir_ / ".kartello-tmp-abc123"));
    }
    EXPECT_EQ(entries(), 1u);  // the unplaced temporary went with its writer; the card stays
    EXPECT_TRUE(fs::exists(dir_ / "front0.jpg"));
}

}  // namespace
}  // namespace kartello::platform
