// The watch on the library: changes by any program are told once per burst, by folder; the application's own
// bulk work holds a folder's watch and is told once when it ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "host/library_monitor.hpp"

namespace kartello::host {
namespace {
namespace fs = std::filesystem;

class LibraryMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kartello-monitor-XXXXXX";
        root_ = fs::canonical(mkdtemp(pattern));
        fs::create_directories(root_ / "Box");
        fs::create_directories(root_ / "tempscan");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs the main context until a change is told, or `limit` passes.
    std::optional<LibraryChange> next_change(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!told_ && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
        auto change = told_;
        told_.reset();
        return change;
    }
    void touch(const fs::path& path) { std::ofstream(path) << "x"; }

    fs::path root_;
    std::optional<LibraryChange> told_;
    LibraryMonitor monitor_{[this](const LibraryChange& change) { told_ = change; }, 50};
};

TEST_F(LibraryMonitorTest, TellsChangedFoldersAndNewFoldersButNotTheScratchFolder) {
    monitor_.watch(root_.string());
    touch(root_ / "tempscan/page.jpg");
    touch(root_ / "Box/KRT-00000001-front.jpg");
    touch(root_ / "Box/KRT-00000001-back.jpg");
    auto change = next_change(std::chrono::seconds(10));
    ASSERT_TRUE(change);
    EXPECT_FALSE(change->root);
    EXPECT_EQ(change->folders, std::set<std::string>{"Box"});

    fs::create_directories(root_ / "Rares");
    change = next_change(std::chrono::seconds(10));
    ASSERT_TRUE(change);
    EXPECT_TRUE(change->root);
    // The new folder is watched from then on.
    touch(root_ / "Rares/a.jpg");
    change = next_change(std::chrono::seconds(10));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->folders, std::set<std::string>{"Rares"});
}

TEST_F(LibraryMonitorTest, AHeldFolderIsToldOnceWhenTheWorkEnds) {
    monitor_.watch(root_.string());
    const std::vector<std::string> work{(root_ / "Box/KRT-00000001-front.jpg").string(),
                                        (root_ / "Box/KRT-00000002-front.jpg").string()};
    monitor_.hold(work);
    monitor_.hold(work);  // nested
    for (const auto& path : work) touch(path);
    EXPECT_FALSE(next_change(std::chrono::milliseconds(300)));
    monitor_.release(work);
    EXPECT_FALSE(next_change(std::chrono::milliseconds(300)));
    monitor_.release(work);
    auto change = next_change(std::chrono::seconds(10));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->folders, std::set<std::string>{"Box"});
    // Watched again afterwards.
    touch(root_ / "Box/KRT-00000003-front.jpg");
    change = next_change(std::chrono::seconds(10));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->folders, std::set<std::string>{"Box"});
}

}  // namespace
}  // namespace kartello::host
