// Committing cards into a folder: whole files under free numbers only, nothing of a failed card left behind, two
// writers never on one number; and the scratch folder, which is never a way into another folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "host/card_commit.hpp"
#include "host/scratch_folder.hpp"
#include "platform/folder_lock.hpp"

namespace kartello::host {
namespace {
namespace fs = std::filesystem;

class CardCommitTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kartello-commit-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        fs::create_directories(base_ / "tempscan");
        fs::create_directories(base_ / "Box");
    }
    void TearDown() override { fs::remove_all(base_); }

    std::string scratch(const std::string& name, const std::string& bytes) {
        const auto path = base_ / "tempscan" / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    static std::string get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::vector<std::string> box() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(base_ / "Box")) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string folder() const { return (base_ / "Box").string(); }

    fs::path base_;
};

TEST_F(CardCommitTest, TakesTheFirstNumberWhoseNamesAreAllFree) {
    // 3 has a back from outside, 4 a front: neither is touched, and the card's front does not stay behind on 3.
    std::ofstream(base_ / "Box/KRT-00000003-back.jpg") << "someone's back";
    std::ofstream(base_ / "Box/KRT-00000004-front.jpg") << "someone's front";
    const auto card =
        commit_card(folder(), 3, {{"front", scratch("front0.jpg", "F")}, {"back", scratch("back0.jpg", "B")}});
    EXPECT_EQ(card.number, 5u);
    EXPECT_EQ(card.names, (std::vector<std::string>{"KRT-00000005-front.jpg", "KRT-00000005-back.jpg"}));
    EXPECT_EQ(get(base_ / "Box/KRT-00000005-front.jpg"), "F");
    EXPECT_EQ(get(base_ / "Box/KRT-00000005-back.jpg"), "B");
    EXPECT_EQ(get(base_ / "Box/KRT-00000003-back.jpg"), "someone's back");
    EXPECT_EQ(get(base_ / "Box/KRT-00000004-front.jpg"), "someone's front");
    EXPECT_EQ(box(), (std::vector<std::string>{"KRT-00000003-back.jpg", "KRT-00000004-front.jpg",
                                               "KRT-00000005-back.jpg", "KRT-00000005-front.jpg"}));
    // The scratch files stay where they were.
    EXPECT_EQ(get(base_ / "tempscan/front0.jpg"), "F");

    // A front alone.
    EXPECT_EQ(commit_card(folder(), 1, {{"front", scratch("front1.jpg", "F1")}}).number, 1u);
}

TEST_F(CardCommitTest, RefusesWhatIsNoCardAndStopsAtTheLastNumber) {
    const std::string front = scratch("front0.jpg", "F");
    struct Case {
        std::uint32_t first;
        std::vector<CardSideSource> sides;
    };
    const Case cases[] = {
        {1, {}},
        {1, {{"front", front}, {"front", front}}},
        {1, {{"side", front}}},
        {0, {{"front", front}}},
        {100'000'000, {{"front", front}}},
        {1, {{"front", (base_ / "tempscan/missing.jpg").string()}}},
    };
    for (const auto& c : cases) EXPECT_THROW(commit_card(folder(), c.first, c.sides), CommitError);
    // The last number taken: the commit stops with a message instead of going on.
    std::ofstream(base_ / "Box/KRT-99999999-front.jpg") << "last";
    try {
        commit_card(folder(), 99'999'999, {{"front", front}});
        ADD_FAILURE() << "committed past the last card number";
    } catch (const CommitError& error) {
        EXPECT_NE(std::string(error.what()).find("no card number is left"), std::string::npos) << error.what();
    }
    EXPECT_EQ(box(), (std::vector<std::string>{"KRT-99999999-front.jpg"}));
}

TEST_F(CardCommitTest, AFullDiskLeavesNothingOfTheCardInTheFolder) {
    const std::string front = scratch("front0.jpg", std::string(20'000, 'f'));
    const std::string back = scratch("back0.jpg", std::string(200'000, 'b'));
    // Files may grow to 64 KB: the front fits, the back does not (write answers EFBIG instead of a signal).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    try {
        commit_card(folder(), 1, {{"front", front}, {"back", back}});
    } catch (const CommitError&) {
        failed = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(failed);
    EXPECT_EQ(box(), std::vector<std::string>{});  // no card name, no temporary
    EXPECT_EQ(fs::file_size(back), 200'000u);
}

TEST_F(CardCommitTest, TwoWritersAtOnceNeverShareANumber) {
    constexpr int per_writer = 25;
    std::vector<std::string> sources[2];
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < per_writer; ++i)
            sources[w].push_back(scratch("w" + std::to_string(w) + "-" + std::to_string(i) + ".jpg",
                                         "writer " + std::to_string(w) + " card " + std::to_string(i)));
    std::vector<std::uint32_t> numbers[2];
    // Both start from the same counter, as two windows that listed the folder at the same time would.
    auto writer = [&](int w) {
        for (int i = 0; i < per_writer; ++i) {
            const std::string back = scratch("b" + std::to_string(w) + "-" + std::to_string(i) + ".jpg", "back");
            numbers[w].push_back(commit_card(folder(), 1, {{"front", sources[w][i]}, {"back", back}}).number);
        }
    };
    std::thread one(writer, 0), two(writer, 1);
    one.join();
    two.join();
    std::set<std::uint32_t> all(numbers[0].begin(), numbers[0].end());
    all.insert(numbers[1].begin(), numbers[1].end());
    EXPECT_EQ(all.size(), 2u * per_writer);
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < per_writer; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "KRT-%08u-front.jpg", numbers[w][i]);
            EXPECT_EQ(get(base_ / "Box" / name), "writer " + std::to_string(w) + " card " + std::to_string(i));
        }
    EXPECT_EQ(box().size(), 4u * per_writer);
}

TEST_F(CardCommitTest, TheScratchFolderIsNeverAWayIntoAnother) {
    // tempscan as a link to a folder of photos: the link goes, the photos stay.
    fs::remove_all(base_ / "tempscan");
    fs::create_directories(base_ / "Photos/album");
    std::ofstream(base_ / "Photos/holiday.jpg") << "photo";
    fs::create_directory_symlink(base_ / "Photos", base_ / "tempscan");
    EXPECT_TRUE(prepare_scratch_folder(base_.string()));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(base_ / "tempscan")));
    EXPECT_EQ(get(base_ / "Photos/holiday.jpg"), "photo");
    EXPECT_FALSE(prepare_scratch_folder(base_.string()));  // a folder already

    // Emptying removes files and links as links, what a link leads to stays; it stops at a folder inside.
    std::ofstream(base_ / "tempscan/scan_1.jpg") << "page";
    fs::create_symlink(base_ / "Photos/holiday.jpg", base_ / "tempscan/front0.jpg");
    fs::create_directory(base_ / "tempscan/inner");
    std::ofstream(base_ / "tempscan/inner/x.jpg") << "x";
    std::ofstream(base_ / "tempscan/zz.jpg") << "after the folder";
    EXPECT_THROW(clear_scratch_folder(base_.string()), std::runtime_error);
    EXPECT_EQ(get(base_ / "Photos/holiday.jpg"), "photo");
    EXPECT_FALSE(fs::exists(fs::symlink_status(base_ / "tempscan/front0.jpg")));  // before "inner" in name order
    EXPECT_EQ(get(base_ / "tempscan/inner/x.jpg"), "x");
    EXPECT_EQ(get(base_ / "tempscan/scan_1.jpg"), "page");
    EXPECT_EQ(get(base_ / "tempscan/zz.jpg"), "after the folder");
    fs::remove_all(base_ / "tempscan/inner");
    EXPECT_EQ(clear_scratch_folder(base_.string()), 2u);

    // A link made after the start is not entered by the emptying either.
    fs::remove_all(base_ / "tempscan");
    fs::create_directory_symlink(base_ / "Photos", base_ / "tempscan");
    EXPECT_THROW(clear_scratch_folder(base_.string()), std::runtime_error);
    EXPECT_EQ(get(base_ / "Photos/holiday.jpg"), "photo");

    // A plain file under the name is nobody's scratch folder: left as it is.
    fs::remove(base_ / "tempscan");
    std::ofstream(base_ / "tempscan") << "notes";
    EXPECT_THROW(prepare_scratch_folder(base_.string()), std::runtime_error);
    EXPECT_EQ(get(base_ / "tempscan"), "notes");
}

}  // namespace
}  // namespace kartello::host

namespace kartello::host {
namespace {

TEST(LibraryLockTest, OneHolderPerLibraryWhateverPathLeadsToIt) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kartello-lock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path base = pattern;
    const std::string root = (base / "Documents/Kartello").string();
    auto first = platform::FolderLock::take(root);  // makes the folder
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(root));
    EXPECT_EQ(platform::FolderLock::take(root), nullptr);
    std::filesystem::create_directory_symlink(base / "Documents", base / "Linked");
    EXPECT_EQ(platform::FolderLock::take((base / "Linked/Kartello").string()), nullptr);
    EXPECT_EQ(platform::folder_identity((base / "Linked/Kartello").string()), first->identity());
    // Another library is another lock.
    EXPECT_NE(platform::FolderLock::take((base / "Other/Kartello").string()), nullptr);
    first->release();
    EXPECT_NE(platform::FolderLock::take(root), nullptr);
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace kartello::host
