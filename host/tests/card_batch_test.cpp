// Whole selections of card files: to the Trash and back under their own names, removal for good, and moves
// between folders that never replace a file and never split a card.
#include <gtest/gtest.h>
#include <glib.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/card_batch.hpp"

namespace kartello::host {
namespace {
namespace fs = std::filesystem;

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string contents_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// GLib reads the home and data folders once per process: every test of this file shares one pair, removed at exit.
const fs::path& private_home() {
    // The lambda runs once, on the first call; the path is never deleted, so the exit handler can
    // always read it.
    static const fs::path* home = [] {
        char pattern[] = "/tmp/kartello-trash-home-XXXXXX";
        // mkdtemp fills in the six Xs of the pattern in place; canonical resolves links in the
        // temp path so it compares equal with the paths the Trash reports.
        auto* made = new fs::path(fs::canonical(mkdtemp(pattern)));
        // Both variables must be set before GLib first reads them, which is why SetUp calls this
        // before anything else.
        setenv("HOME", made->c_str(), 1);
        setenv("XDG_DATA_HOME", (*made / "data").c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(private_home(), ignored);
        });
        return made;
    }();
    return *home;
}

class CardBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        private_home();
        char pattern[] = "/tmp/kartello-batch-XXXXXX";
        base_ = fs::canonical(mkdtemp(pattern));
        fs::create_directories(base_ / "Box");
        fs::create_directories(base_ / "Rares");
        // Makes sure GLib took the private data folder, so each Trash the tests use lies inside
        // it.
        ASSERT_EQ(fs::path(g_get_user_data_dir()), private_home() / "data");
    }
    void TearDown() override {
        fs::remove_all(base_);
        // Removing the data folder empties the Trash between tests; the home folder stays for the
        // whole process.
        fs::remove_all(private_home() / "data");
    }
    // Makes no folders, so the relative path must lie in Box or Rares.
    fs::path write(const std::string& relative, const std::string& bytes) {
        std::ofstream(base_ / relative) << bytes;
        return base_ / relative;
    }
    fs::path base_;
};

TEST_F(CardBatchTest, TrashedFilesComeBackUnderTheirNamesEvenWhenTheTrashHeldTheSameNames) {
    const auto front = write("Box/KRT-00000001-front.jpg", "front 1");
    const auto back = write("Box/KRT-00000001-back.jpg", "back 1");
    // A file of the same name from another folder already lies in the Trash: the Trash renames ours.
    const auto other = write("Rares/KRT-00000001-front.jpg", "other");
    ASSERT_TRUE(can_trash(front.string()));
    // The file from Rares goes first, so ours meets a name already taken in the Trash.
    auto first = trash_paths({other.string()});
    ASSERT_EQ(first.trashed.size(), 1u);

    const auto outcome = trash_paths({front.string(), back.string()});
    ASSERT_TRUE(outcome.failed.empty()) << outcome.failed[0].error;
    ASSERT_EQ(outcome.trashed.size(), 2u);
    EXPECT_FALSE(fs::exists(front));
    EXPECT_FALSE(fs::exists(back));
    for (const auto& file : outcome.trashed) {
        EXPECT_TRUE(fs::exists(file.trashed)) << file.trashed;
        EXPECT_TRUE(fs::exists(file.info)) << file.info;
        EXPECT_EQ(fs::path(file.trashed).parent_path(), private_home() / "data/Trash/files");
    }
    EXPECT_EQ(contents_of(outcome.trashed[0].trashed), "front 1");
    // Ours got another Trash name than the earlier file of the same name.
    EXPECT_NE(outcome.trashed[0].trashed, first.trashed[0].trashed);

    // Restores from the recorded entries, so both files return to Box under their own names and
    // their info files go.
    const auto restored = restore_trashed(outcome.trashed);
    EXPECT_TRUE(restored.failed.empty());
    EXPECT_EQ(restored.restored.size(), 2u);
    EXPECT_EQ(contents_of(front), "front 1");
    EXPECT_EQ(contents_of(back), "back 1");
    for (const auto& file : outcome.trashed) EXPECT_FALSE(fs::exists(file.info));
    // The other folder's file is still in the Trash, untouched.
    EXPECT_EQ(contents_of(first.trashed[0].trashed), "other");
}

TEST_F(CardBatchTest, UndoNeverReplacesAFileThatTookTheNameMeanwhile) {
    const auto front = write("Box/KRT-00000002-front.jpg", "old");
    const auto outcome = trash_paths({front.string()});
    ASSERT_EQ(outcome.trashed.size(), 1u);
    // A new file takes the old path before the undo: restore must report the failure, keep the new
    // bytes and leave the trashed copy and its info file in place.
    write("Box/KRT-00000002-front.jpg", "new scan");
    const auto restored = restore_trashed(outcome.trashed);
    EXPECT_TRUE(restored.restored.empty());
    ASSERT_EQ(restored.failed.size(), 1u);
    EXPECT_EQ(contents_of(front), "new scan");
    EXPECT_EQ(contents_of(outcome.trashed[0].trashed), "old");
    EXPECT_TRUE(fs::exists(outcome.trashed[0].info));
}

TEST_F(CardBatchTest, AFolderGoesToTheTrashWholeAndComesBack) {
    write("Box/KRT-00000003-front.jpg", "f");
    // One path that exists and one that does not: the batch goes on past the failure and reports
    // each side apart.
    const auto outcome = trash_paths({(base_ / "Box").string(), (base_ / "Missing").string()});
    ASSERT_EQ(outcome.trashed.size(), 1u);
    ASSERT_EQ(outcome.failed.size(), 1u);
    EXPECT_EQ(outcome.failed[0].path, (base_ / "Missing").string());
    EXPECT_FALSE(fs::exists(base_ / "Box"));
    EXPECT_TRUE(restore_trashed(outcome.trashed).failed.empty());
    EXPECT_EQ(contents_of(base_ / "Box/KRT-00000003-front.jpg"), "f");
}

TEST_F(CardBatchTest, RemovalForGoodTakesFilesButNeverFolders) {
    const auto file = write("Box/a.jpg", "a");
    // A folder and a missing file both fail, reported in the order given, the folder first.
    const auto failed = remove_files({file.string(), (base_ / "Rares").string(), (base_ / "Box/none.jpg").string()});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_directory(base_ / "Rares"));
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].path, (base_ / "Rares").string());
}

TEST_F(CardBatchTest, MovesNeverReplaceAndNeverSplitACard) {
    struct Case {
        const char* what;
        std::vector<std::string> taken;  // names already in "Rares"
        MoveStatus expected;
    };
    // In the third case only the back's name is taken, so the front could go first; the checks
    // below still require both sides in Box afterwards.
    const std::vector<Case> cases{
        {"free names", {}, MoveStatus::Moved},
        {"front taken", {"KRT-00000005-front.jpg"}, MoveStatus::Taken},
        {"back taken after the front moved", {"KRT-00000005-back.jpg"}, MoveStatus::Taken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty Rares, since an earlier case may have moved the card
        // there.
        fs::remove_all(base_ / "Rares");
        fs::create_directories(base_ / "Rares");
        const auto front = write("Box/KRT-00000005-front.jpg", "front");
        const auto back = write("Box/KRT-00000005-back.jpg", "back");
        for (const auto& name : c.taken) write("Rares/" + name, "theirs");
        // One card is a list of source and target pairs, one for each side, moved together or not
        // at all.
        const auto result = move_card({{front.string(), (base_ / "Rares/KRT-00000005-front.jpg").string()},
                                       {back.string(), (base_ / "Rares/KRT-00000005-back.jpg").string()}});
        EXPECT_EQ(result.status, c.expected) << result.error;
        if (c.expected == MoveStatus::Moved) {
            EXPECT_EQ(contents_of(base_ / "Rares/KRT-00000005-front.jpg"), "front");
            EXPECT_EQ(contents_of(base_ / "Rares/KRT-00000005-back.jpg"), "back");
            EXPECT_FALSE(fs::exists(front));
        } else {
            // Both sides stay where they were, and the other files keep their bytes.
            EXPECT_EQ(contents_of(front), "front");
            EXPECT_EQ(contents_of(back), "back");
            for (const auto& name : c.taken) EXPECT_EQ(contents_of(base_ / "Rares" / name), "theirs");
        }
    }
}

TEST_F(CardBatchTest, AMoveOfAMissingFileFails) {
    const auto result = move_card({{(base_ / "Box/none.jpg").string(), (base_ / "Rares/none.jpg").string()}});
    EXPECT_EQ(result.status, MoveStatus::Failed);
    // The error names the missing file.
    EXPECT_NE(result.error.find("none.jpg"), std::string::npos);
}

}  // namespace
}  // namespace kartello::host
