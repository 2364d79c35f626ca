// Folder listing, file status, single path operations and the unfollowed read-only file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_status.hpp"
#include "platform/file_system.hpp"
#include "platform/folder.hpp"
#include "platform/read_only_file.hpp"

namespace fs = std::filesystem;
namespace platform = kartello::platform;
using platform::FileKind;
using platform::Links;

namespace {

// Each test gets a fresh folder from mkdtemp. It holds card.jpg with five bytes, the folder sub, a
// link to each of them, and broken, a link to the missing name gone.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kartello-file-system-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        std::ofstream(dir_ / "card.jpg") << "12345";
        fs::create_directory(dir_ / "sub");
        fs::create_symlink(dir_ / "card.jpg", dir_ / "link.jpg");
        fs::create_symlink(dir_ / "sub", dir_ / "sub-link");
        fs::create_symlink(dir_ / "gone", dir_ / "broken");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(FileSystemTest, FolderListsEachNameWithItsKindAgainAndAgain) {
    platform::Folder folder(dir_.string());
    const auto kinds = [&] {
        std::vector<std::pair<std::string, FileKind>> kinds;
        for (const auto& entry : folder.entries()) {
            // Where the listing gives no kind, the entry's status without following links supplies
            // it, so links are reported as links.
            const auto kind = entry.kind ? *entry.kind : folder.status(entry.name, Links::NotFollowed)->kind;
            kinds.emplace_back(entry.name, kind);
        }
        // The list is sorted because the listing order follows the file system, not the names.
        std::sort(kinds.begin(), kinds.end());
        return kinds;
    };
    const std::vector<std::pair<std::string, FileKind>> expected{{"broken", FileKind::Link},
                                                                 {"card.jpg", FileKind::Regular},
                                                                 {"link.jpg", FileKind::Link},
                                                                 {"sub", FileKind::Directory},
                                                                 {"sub-link", FileKind::Link}};
    EXPECT_EQ(kinds(), expected);
    EXPECT_EQ(kinds(), expected);  // a second listing starts from the beginning again

    EXPECT_EQ(folder.status("link.jpg", Links::Follow)->size, 5u);
    EXPECT_EQ(folder.status("link.jpg", Links::NotFollowed)->kind, FileKind::Link);
    EXPECT_FALSE(folder.status("broken", Links::Follow));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileSystemTest, FolderOpensItsSubFoldersButNotThroughALink) {
    const platform::Folder folder(dir_.string());
    // Opens a sub-folder through its parent: sub is empty, while a link to a folder, a regular
    // file and a missing name each throw FileError.
    EXPECT_TRUE(platform::Folder(folder, "sub").entries().empty());
    for (const char* name : {"sub-link", "card.jpg", "missing"})
        EXPECT_THROW(platform::Folder(folder, name), platform::FileError) << name;
    try {
        platform::Folder missing(path("missing"));
        FAIL() << "a missing folder opened";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.error(), ENOENT);
        // The message is the bare system text, without the path.
        EXPECT_STREQ(error.what(), "No such file or directory");
    }
}

TEST_F(FileSystemTest, StatusFollowsLinksOnlyWhenAsked) {
    // Sets card.jpg to 0440 so that the status through link.jpg can be checked against the
    // target's bits rather than the link's.
    fs::permissions(dir_ / "card.jpg", fs::perms::owner_read | fs::perms::group_read);
    const auto file = platform::file_status(path("link.jpg"), Links::Follow);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, FileKind::Regular);
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(file->permissions, 0440u);
    struct stat expected {};
    ASSERT_EQ(::stat(path("card.jpg").c_str(), &expected), 0);
    EXPECT_EQ(file->inode, expected.st_ino);
    EXPECT_EQ(file->device, expected.st_dev);
    // The expected stamp is seconds × 10^9 plus the nanosecond field, so the status keeps full
    // precision.
    EXPECT_EQ(file->modified.ns(), expected.st_mtim.tv_sec * 1'000'000'000LL + expected.st_mtim.tv_nsec);

    EXPECT_EQ(platform::file_status(path("link.jpg"), Links::NotFollowed)->kind, FileKind::Link);
    EXPECT_EQ(platform::file_status(path("sub-link"), Links::Follow)->kind, FileKind::Directory);
    // A path that goes through a regular file fails with ENOTDIR, not ENOENT.
    EXPECT_FALSE(platform::file_status(path("card.jpg/inside"), Links::NotFollowed));
    EXPECT_EQ(errno, ENOTDIR);
}

// ms() truncates to whole milliseconds and gives 0 for times before 1970, while ns() keeps the
// sign. For example, {-1, 500000000} is −1 s + 0.5 s = −0.5 s, which gives 0 ms.
TEST(FileTimeTest, CountsMillisecondsSince1970AndNothingBefore) {
    const struct {
        platform::FileTime time;
        std::uint64_t ms;
        std::int64_t ns;
    } cases[] = {
        {{0, 0}, 0, 0},
        {{1, 999'999'999}, 1999, 1'999'999'999},
        {{1'700'000'000, 5'000'000}, 1'700'000'000'005, 1'700'000'000'005'000'000},
        {{-1, 500'000'000}, 0, -500'000'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.time.ms(), c.ms) << c.time.seconds;
        EXPECT_EQ(c.time.ns(), c.ns) << c.time.seconds;
    }
}

TEST_F(FileSystemTest, PathOperationsAnswerWithTheSystemsReason) {
    // Each operation answers true or false, and on false errno carries the system's reason, which
    // is checked right after.
    EXPECT_TRUE(platform::create_folder(path("new")));
    EXPECT_FALSE(platform::create_folder(path("new")));
    EXPECT_EQ(errno, EEXIST);

    EXPECT_TRUE(platform::remove_file(path("link.jpg")));  // the link goes, the file it led to stays
    EXPECT_TRUE(fs::exists(dir_ / "card.jpg"));
    EXPECT_FALSE(platform::remove_file(path("sub")));
    EXPECT_EQ(errno, EISDIR);

    std::ofstream(dir_ / "new" / "page.jpg") << "x";
    EXPECT_FALSE(platform::remove_empty_folder(path("new")));
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_TRUE(platform::rename_path(path("new/page.jpg"), path("page.jpg")));
    EXPECT_TRUE(platform::remove_empty_folder(path("new")));
    // new was removed just above, so renaming it finds nothing.
    EXPECT_FALSE(platform::rename_path(path("new"), path("old")));
    EXPECT_EQ(errno, ENOENT);

    EXPECT_TRUE(platform::set_permissions(path("page.jpg"), 0751));
    EXPECT_EQ(platform::file_status(path("page.jpg"), Links::Follow)->permissions, 0751u);

    // sub-link/.. resolves through the link's target, whose parent is the test folder, so the
    // answer is card.jpg's path. fs::canonical also resolves a temporary folder that is itself
    // reached through links.
    EXPECT_EQ(platform::real_path(path("sub-link/../card.jpg")), fs::canonical(dir_ / "card.jpg").string());
    EXPECT_FALSE(platform::real_path(path("broken")));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileSystemTest, ReadOnlyFileReadsOrMapsAFileButNeverThroughALink) {
    platform::ReadOnlyFile file(path("card.jpg"));
    EXPECT_TRUE(file.is_regular());
    EXPECT_EQ(file.size(), 5u);
    char buffer[3];
    // Reads of three bytes from a five-byte file give 3, then 2, then 0 at the end.
    EXPECT_EQ(file.read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "123");
    EXPECT_EQ(file.read(buffer, 3), 2u);
    EXPECT_EQ(std::string(buffer, 2), "45");
    EXPECT_EQ(file.read(buffer, 3), 0u);
    // map() still sees the whole file after reading has reached its end, because it maps the file
    // as opened rather than from the read position.
    EXPECT_EQ(file.map(), "12345");

    std::ofstream(dir_ / "empty");
    // An empty file maps to an empty view rather than failing.
    EXPECT_TRUE(platform::ReadOnlyFile(path("empty")).map().empty());
    // Opening a folder succeeds; only is_regular tells it apart.
    EXPECT_FALSE(platform::ReadOnlyFile(path("sub")).is_regular());
    try {
        platform::ReadOnlyFile link(path("link.jpg"));
        FAIL() << "opened through a link";
    } catch (const platform::FileError& error) {
        // A link at the name is refused with ELOOP.
        EXPECT_EQ(error.error(), ELOOP);
    }
}

}  // namespace
