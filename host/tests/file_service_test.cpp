// The file service's work on paths that passed their scope: whole-file writes, listings and removals that
// never follow links out, and the metadata record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/file_service.hpp"

namespace kartello::host {
namespace {
namespace fs = std::filesystem;

std::string contents_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each test gets a fresh folder under /tmp. It is canonicalized so that the paths the service
// returns compare equal to the expected ones. The layout is docs/Set A/card.jpg (5 bytes),
// outside/keep.txt, and docs/link-out, a directory link that points out of docs.
class FileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kartello-files-XXXXXX";
        base_ = fs::canonical(mkdtemp(pattern));
        fs::create_directories(base_ / "docs/Set A");
        fs::create_directories(base_ / "outside");
        std::ofstream(base_ / "outside/keep.txt") << "keep";
        std::ofstream(base_ / "docs/Set A/card.jpg") << "12345";
        fs::create_directory_symlink(base_ / "outside", base_ / "docs/link-out");
    }
    void TearDown() override { fs::remove_all(base_); }
    // at() builds the NormalizedPath that every file-service call takes, from a path relative to
    // the test folder.
    NormalizedPath at(const std::string& relative) { return normalize_path((base_ / relative).string()); }
    fs::path base_;
};

TEST_F(FileServiceTest, WriteReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    write_text_file(at("docs/settings.json"), "{\"a\":1}");
    write_text_file(at("docs/settings.json"), "{}");
    EXPECT_EQ(contents_of(base_ / "docs/settings.json"), "{}");
    EXPECT_EQ(read_text_file(at("docs/settings.json")), "{}");
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(base_ / "docs")) ++files;
    // Three entries means the replacing write left no temporary file beside settings.json.
    EXPECT_EQ(files, 3);  // "Set A", "link-out", "settings.json"
    struct stat info;
    ASSERT_EQ(stat((base_ / "docs/settings.json").c_str(), &info), 0);
    // umask can only be read by setting it, so it is set to 0 and at once restored. The file's
    // mode must then be 0666 with the process mask cleared, e.g. 0644 under a mask of 022.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    // Writing into a folder that does not exist throws rather than creating the folder.
    EXPECT_THROW(write_text_file(at("docs/no-such-folder/x.json"), "{}"), std::runtime_error);
}

TEST_F(FileServiceTest, ListingsAndRemovalsDoNotFollowLinks) {
    // The trailing slash in the first argument does not appear in the returned paths. link-out is
    // listed without children, so the recursive listing does not descend through the link.
    const auto listing = read_dir((base_ / "docs/").string(), at("docs"), true);
    const auto expected = nlohmann::json::parse(R"([
        {"name": "Set A", "path": "DOCS/Set A", "children": [{"name": "card.jpg", "path": "DOCS/Set A/card.jpg"}]},
        {"name": "link-out", "path": "DOCS/link-out"}
    ])");
    std::string text = expected.dump();
    // The test folder's name changes each run, so the DOCS placeholder is swapped for the real
    // docs path before comparing.
    for (auto pos = text.find("DOCS"); pos != std::string::npos; pos = text.find("DOCS"))
        text.replace(pos, 4, (base_ / "docs").string());
    EXPECT_EQ(listing, nlohmann::json::parse(text));

    remove_dir(at("docs"), true);
    EXPECT_FALSE(fs::exists(base_ / "docs"));
    // The recursive removal took the link but not the folder it points to, so keep.txt is
    // unchanged.
    EXPECT_EQ(contents_of(base_ / "outside/keep.txt"), "keep");
}

TEST_F(FileServiceTest, MetadataRecord) {
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto file = file_metadata(at("docs/Set A/card.jpg"));
    EXPECT_EQ(file["size"], 5);
    EXPECT_EQ(file["isFile"], true);
    EXPECT_EQ(file["isDir"], false);
    EXPECT_EQ(file["isSymlink"], false);
    EXPECT_EQ(file["permissions"], nlohmann::json({{"readonly", false}}));
    EXPECT_EQ(file["fileAttributes"], 0);
    // card.jpg was written in SetUp just before `before` was taken, so its modification time must
    // lie within a minute of it.
    EXPECT_LE(std::llabs(file["modifiedAtMs"].get<long long>() - before), 60000);
    EXPECT_GT(file["createdAtMs"].get<long long>(), 0);

    chmod((base_ / "docs/Set A/card.jpg").c_str(), 0444);
    EXPECT_EQ(file_metadata(at("docs/Set A/card.jpg"))["permissions"]["readonly"], true);
    const auto link = file_metadata(at("docs/link-out"));
    EXPECT_EQ(link["isSymlink"], true);
    // isSymlink describes the entry itself, while isDir describes what the link leads to.
    EXPECT_EQ(link["isDir"], true);
    EXPECT_THROW(file_metadata(at("docs/none")), std::runtime_error);
    EXPECT_TRUE(path_exists(at("docs/Set A")));
    EXPECT_FALSE(path_exists(at("docs/none")));
}

TEST_F(FileServiceTest, RemoveFileRemovesALinkNotItsTarget) {
    fs::create_symlink(base_ / "outside/keep.txt", base_ / "docs/keep-link");
    remove_file(at("docs/keep-link"));
    EXPECT_FALSE(fs::is_symlink(base_ / "docs/keep-link"));
    EXPECT_TRUE(fs::exists(base_ / "outside/keep.txt"));
    // remove_file refuses a directory with a runtime_error.
    EXPECT_THROW(remove_file(at("docs/Set A")), std::runtime_error);
}

}  // namespace
}  // namespace kartello::host
