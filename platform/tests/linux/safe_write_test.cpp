/*
 * Tests whole-file writes on Linux. It covers the Replace, ReplaceName and NeverReplace modes of
 * write_file, the placing and withdrawing of a StagedFile, how failures are reported as
 * WriteError, and remove_stale_temporaries. Each test gets its own new folder from mkdtemp.
 * names() lists that folder sorted, so any leftover temporary shows up as an extra name in the
 * exact-list checks. Two tests fork: one runs a write as an unprivileged user through
 * exit_status_as_unprivileged, the other kills a child while its bytes are staged.
 */
#include "platform/safe_write.hpp"
#include "platform/tests/support/unprivileged.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kartello::platform {
namespace {

namespace fs = std::filesystem;

class SafeWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kartello-safe-write-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // mkdtemp fills in the XXXXXX inside pattern's own buffer, so pattern now holds the
        // created folder's name.
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    static void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Sorting makes the expected lists independent of directory order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static mode_t mode_of(const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        // 07777 drops the file-type bits and keeps the permission and special bits. If stat fails,
        // info stays zero and the mode reads as 0.
        return info.st_mode & 07777;
    }

    fs::path dir_;
};

TEST_F(SafeWriteTest, ReplaceKeepsPermissionsAndFollowsLinks) {
    put(file("settings.conf"), "old");
    ::chmod(file("settings.conf").c_str(), 0640);
    EXPECT_TRUE(write_file(file("settings.conf"), "new", WriteMode::Replace));
    EXPECT_EQ(get(file("settings.conf")), "new");
    EXPECT_EQ(mode_of(file("settings.conf")), 0640u);

    // A link keeps being a link; the picture it leads to is what changes.
    fs::create_directory(dir_ / "pictures");
    put(file("pictures/card.jpg"), "picture");
    fs::create_symlink("pictures/card.jpg", dir_ / "card-link.jpg");
    EXPECT_TRUE(write_file(file("card-link.jpg"), "turned", WriteMode::Replace));
    EXPECT_TRUE(fs::is_symlink(dir_ / "card-link.jpg"));
    EXPECT_EQ(get(file("pictures/card.jpg")), "turned");

    // A new file gets the usual permissions.
    const mode_t mask = ::umask(022);
    EXPECT_TRUE(write_file(file("fresh.txt"), "x", WriteMode::Replace));
    ::umask(mask);
    EXPECT_EQ(mode_of(file("fresh.txt")), 0644u);
    // No temporary is left, and the link is still listed under its own name.
    EXPECT_EQ(names(), (std::vector<std::string>{"card-link.jpg", "fresh.txt", "pictures", "settings.conf"}));
}

TEST_F(SafeWriteTest, ReplaceNameReplacesALinkAndLeavesWhatItLedTo) {
    // Settings kept in a dotfiles folder, linked into place; and a link to a folder's picture.
    fs::create_directory(dir_ / "dotfiles");
    put(file("dotfiles/settings.conf"), "kept");
    ::chmod(file("dotfiles/settings.conf").c_str(), 0600);
    fs::create_symlink("dotfiles/settings.conf", dir_ / "settings.conf");
    // ReplaceName puts a regular file where the link was, and the new file takes its mode (0600)
    // from the file the link led to.
    EXPECT_TRUE(write_file(file("settings.conf"), "new", WriteMode::ReplaceName));
    EXPECT_FALSE(fs::is_symlink(dir_ / "settings.conf"));
    EXPECT_EQ(get(file("settings.conf")), "new");
    EXPECT_EQ(mode_of(file("settings.conf")), 0600u);
    EXPECT_EQ(get(file("dotfiles/settings.conf")), "kept");

    // A link that leads nowhere is replaced too; a plain file as with Replace.
    fs::create_symlink("missing/cache.json", dir_ / "cache.json");
    EXPECT_TRUE(write_file(file("cache.json"), "{}", WriteMode::ReplaceName));
    EXPECT_EQ(get(file("cache.json")), "{}");
    // The link's target folder is not created along the way.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_TRUE(write_file(file("cache.json"), "{1}", WriteMode::ReplaceName));
    EXPECT_EQ(get(file("cache.json")), "{1}");
    EXPECT_EQ(names(), (std::vector<std::string>{"cache.json", "dotfiles", "settings.conf"}));
}

TEST_F(SafeWriteTest, WithdrawTakesBackOnlyWhatWasPlaced) {
    // The contents are staged in a temporary inside the folder; the third argument is the name it
    // is meant for.
    StagedFile staged(dir_.string(), "front", file("KRT-1-front.jpg"));
    EXPECT_FALSE(staged.withdraw(file("KRT-1-front.jpg")));  // nothing placed yet
    ASSERT_TRUE(staged.place_new(file("KRT-1-front.jpg")));
    EXPECT_TRUE(staged.withdraw(file("KRT-1-front.jpg")));
    EXPECT_FALSE(fs::exists(dir_ / "KRT-1-front.jpg"));
    // After a withdraw, the same staged file can be placed again under another name.
    ASSERT_TRUE(staged.place_new(file("KRT-2-front.jpg")));
    // Another file under the name is not ours to take.
    fs::remove(dir_ / "KRT-2-front.jpg");
    put(file("KRT-2-front.jpg"), "someone else's");
    // The name alone is not enough: withdraw checks that the file there is the one it placed.
    EXPECT_FALSE(staged.withdraw(file("KRT-2-front.jpg")));
    EXPECT_EQ(get(file("KRT-2-front.jpg")), "someone else's");
}

TEST_F(SafeWriteTest, NeverReplaceLeavesAnExistingNameAlone) {
    put(file("page-1.png"), "first scan");
    EXPECT_FALSE(write_file(file("page-1.png"), "second scan", WriteMode::NeverReplace));
    EXPECT_EQ(get(file("page-1.png")), "first scan");
    EXPECT_TRUE(write_file(file("page-2.png"), "second scan", WriteMode::NeverReplace));
    EXPECT_EQ(get(file("page-2.png")), "second scan");
    // One staged file tried against several names, as the scan tool numbers its pages.
    {
        StagedFile staged(dir_.string(), "third scan", file("page-1.png"));
        EXPECT_FALSE(staged.place_new(file("page-1.png")));
        EXPECT_FALSE(staged.place_new(file("page-2.png")));
        // Each refused place_new leaves the staged file usable; the first free name succeeds, and
        // leaving scope leaves no temporary behind.
        EXPECT_TRUE(staged.place_new(file("page-3.png")));
    }
    EXPECT_EQ(get(file("page-3.png")), "third scan");
    EXPECT_EQ(names(), (std::vector<std::string>{"page-1.png", "page-2.png", "page-3.png"}));
}

TEST_F(SafeWriteTest, FailuresLeaveTheTargetAndNoTemporary) {
    fs::create_directory(dir_ / "folder");
    try {
        // A folder as the target throws instead of returning false, with EISDIR and a message
        // starting "cannot write <path>: ".
        write_file(file("folder"), "x", WriteMode::Replace);
        FAIL() << "expected a refusal";
    } catch (const WriteError& e) {
        EXPECT_EQ(e.error(), EISDIR);
        // rfind with position 0 only matches at the start, so this is a prefix check.
        EXPECT_EQ(std::string(e.what()).rfind("cannot write " + file("folder") + ": ", 0), 0u) << e.what();
    }
    // A missing parent folder also throws, and the next line checks that no temporary was left by
    // either failure.
    EXPECT_THROW(write_file(file("missing/x.txt"), "x", WriteMode::Replace), WriteError);
    EXPECT_EQ(names(), (std::vector<std::string>{"folder"}));
}

TEST_F(SafeWriteTest, AFileTheUserMayNotWriteIsRefusedUnchanged) {
    ::chmod(dir_.c_str(), 0777);  // the folder itself is open to everyone: only the file's own rights count
    put(file("card.jpg"), "original");
    ::chmod(file("card.jpg").c_str(), 0444);
    // The body runs in a child process; it returns 0 only for a refusal with EACCES, 1 if the
    // write went through, and 2 for any other error.
    const int status = test_support::exit_status_as_unprivileged([&] {
        try {
            write_file(file("card.jpg"), "replaced", WriteMode::Replace);
            return 1;
        } catch (const WriteError& e) {
            return e.error() == EACCES ? 0 : 2;
        }
    });
    // -1 means the fork failed, privileges could not be dropped, or the child did not exit
    // normally.
    if (status == -1) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(get(file("card.jpg")), "original");
    EXPECT_EQ(mode_of(file("card.jpg")), 0444u);
    EXPECT_EQ(names(), (std::vector<std::string>{"card.jpg"}));
    // As root the write succeeds, and the file keeps its 0444 mode.
    if (::geteuid() == 0) {
        // Root may write it, as access(2) says.
        EXPECT_TRUE(write_file(file("card.jpg"), "replaced", WriteMode::Replace));
        EXPECT_EQ(get(file("card.jpg")), "replaced");
        EXPECT_EQ(mode_of(file("card.jpg")), 0444u);
    }
}

TEST_F(SafeWriteTest, AWriteKilledMidWayLeavesTheOldFileAndItsTemporaryIsCleanedLater) {
    put(file("vendaro.conf"), "old settings");
    // The fork keeps the SIGKILL to the child, so this process can inspect what the child left.
    const pid_t child = ::fork();
    if (child == 0) {
        // Killed with the new bytes staged but before they took the name: the worst moment to die.
        StagedFile staged(dir_.string(), std::string(1 << 20, 'n'), file("vendaro.conf"));
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Confirms that the child died by the signal and never reached _exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(get(file("vendaro.conf")), "old settings");
    std::vector<std::string> left = names();
    // Exactly the untouched file and the dead child's temporary.
    ASSERT_EQ(left.size(), 2u);
    // Takes whichever of the two sorted names is not the settings file.
    const std::string temporary = left[0] == "vendaro.conf" ? left[1] : left[0];
    EXPECT_TRUE(is_own_temporary_name(temporary)) << temporary;

    // Files that are not ours, and a temporary whose writer is alive, stay.
    for (const char* name : {"notes.tmp", ".hidden", "vendaro.conf.bad", "photo.abcdef", "kartello-tmp-abcdef"})
        put(file(name), "keep");
    // A temporary staged by this still-living process, made just now.
    StagedFile live(dir_.string(), "being written", file("other.conf"));
    // At a maximum age of one hour nothing is old enough, so 0 are removed. At age 0 only the dead
    // child's temporary goes: the live one stays, and so do the five decoy names.
    EXPECT_EQ(remove_stale_temporaries(dir_.string(), is_own_settings_temporary_name, std::chrono::seconds(3600)), 0u);
    EXPECT_EQ(remove_stale_temporaries(dir_.string(), is_own_settings_temporary_name, std::chrono::seconds(0)), 1u);
    EXPECT_FALSE(fs::exists(dir_ / temporary));
    EXPECT_TRUE(fs::exists(live.path()));
    EXPECT_EQ(get(file("vendaro.conf")), "old settings");
    // 7 = vendaro.conf + five decoys + the live temporary.
    EXPECT_EQ(names().size(), 7u);
}

}  // namespace
}  // namespace kartello::platform
