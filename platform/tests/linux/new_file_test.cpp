/*
 * Tests NewFile, which creates a file under a name that must not yet exist. Pieces are written in
 * turn, and keep() leaves them behind as a file only its owner may read and write. Without keep(),
 * the file is removed when the object goes out of scope. The constructor throws FileError with
 * EEXIST for an existing file or a symbolic link, and leaves both untouched.
 */
#include "platform/new_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using kartello::platform::FileError;
using kartello::platform::NewFile;

namespace {

class NewFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kartello-new-file-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        std::ofstream(dir_ / "taken") << "old";
        // The link points at a name that is never created, so the later check that "elsewhere"
        // does not exist shows that nothing was created through the link.
        fs::create_symlink(dir_ / "elsewhere", dir_ / "link");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

TEST_F(NewFileTest, KeptFileHoldsEveryPieceForItsOwnerOnly) {
    {
        NewFile file((dir_ / "download").string());
        ASSERT_TRUE(file.write("first ", 6));
        ASSERT_TRUE(file.write("second", 6));
        file.keep();
    }
    EXPECT_EQ(read(dir_ / "download"), "first second");
    struct stat info {};
    ASSERT_EQ(stat((dir_ / "download").c_str(), &info), 0);
    // Only the permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NewFileTest, FileNotKeptIsRemoved) {
    {
        NewFile file((dir_ / "download").string());
        ASSERT_TRUE(file.write("part", 4));
    }
    EXPECT_FALSE(fs::exists(dir_ / "download"));
}

TEST_F(NewFileTest, NeverTakesAnExistingNameNorGoesThroughALink) {
    // Both an existing regular file and a link that leads nowhere must be refused with EEXIST.
    for (const char* name : {"taken", "link"}) {
        try {
            NewFile file((dir_ / name).string());
            ADD_FAILURE() << name << " was created";
        } catch (const FileError& e) {
            EXPECT_EQ(e.error(), EEXIST) << name;
        }
    }
    EXPECT_EQ(read(dir_ / "taken"), "old");
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

}  // namespace
