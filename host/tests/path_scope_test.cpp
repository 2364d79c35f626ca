// File and display scopes: paths are judged where the system would really reach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "host/host_config.hpp"
#include "host/path_scope.hpp"

namespace kartello::host {
namespace {
namespace fs = std::filesystem;

class PathScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kartello-scope-XXXXXX";
        base_ = fs::path(mkdtemp(pattern)).string();
        base_ = fs::canonical(base_).string();
        for (const char* dir : {"home/Documents/Kartello/tempscan", "home/.config", "tmp", "outside"})
            fs::create_directories(base_ + "/" + dir);
        std::ofstream(base_ + "/outside/secret.txt") << "secret";
        std::ofstream(base_ + "/home/Documents/Kartello/a.jpg") << "x";
        fs::create_directory_symlink(base_ + "/outside", base_ + "/home/Documents/escape");
        fs::create_symlink(base_ + "/outside/secret.txt", base_ + "/home/Documents/secret-link.txt");
        fs::create_directory_symlink(base_ + "/home/Documents/Kartello", base_ + "/outside/into-docs");
        fs::create_symlink(base_ + "/outside/missing", base_ + "/home/Documents/dangling");
        roots_ = {base_ + "/home/Documents", base_ + "/tmp", base_ + "/home/.config"};
    }
    void TearDown() override { fs::remove_all(base_); }

    bool allowed(const std::string& relative, const std::vector<ScopePattern>& scope, unsigned use = UseRead) {
        try {
            require_in_scope(base_ + relative, scope, roots_, "test", use);
            return true;
        } catch (const Refused&) {
            return false;
        }
    }

    std::string base_;
    ScopeRoots roots_;
};

TEST_F(PathScopeTest, FileScopeTable) {
    struct Case {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"/home/Documents", true},
        {"/home/Documents/", true},
        {"/home/Documents/Kartello/a.jpg", true},
        {"/home/Documents/Kartello/new/deeper/file.jpg", true},  // not there yet: still inside
        {"/home/Documents//Kartello///a.jpg", true},
        {"/home/Documents/./Kartello/../Kartello/a.jpg", true},
        {"/home/Documents/../Documents/Kartello", true},
        {"/home/Documents/../.config/other.json", false},
        {"/home/Documents/Kartello/../../.config/vendaro.conf", true},  // the settings file, reached by ".."
        {"/home/Documents/../outside/secret.txt", false},
        {"/home/Documents/Kartello/../../../outside/secret.txt", false},
        {"/home/Documents/missing/../../outside/secret.txt", false},
        {"/home/Documents/escape/secret.txt", false},  // symbolic link out of the documents folder
        {"/home/Documents/escape", false},
        {"/home/Documents/secret-link.txt", false},           // a link to a file outside
        {"/home/Documents/escape/into-docs/a.jpg", true},     // out through a link and back in: judged where it lands
        {"/outside/into-docs/a.jpg", true},                   // resolves inside the documents folder
        {"/home/Documents/escape/../Kartello/a.jpg", false},  // ".." after a link leaves from the link's target
        {"/home/Documents/Kartello\\..\\..\\x", true},        // a backslash is a name character, not a separator
        {"/home/Documents2/file", false},                     // a sibling with the same prefix
        {"/tmp", true},
        {"/tmp/", true},
        {"/tmp/file.txt", false},  // only the temporary folder itself
        {"/home/.config/vendaro.conf", true},
        {"/home/.config/vendaro.conf.bad", true},  // damaged settings files kept aside
        {"/home/.config/vendaro.conf.bad.2", true},
        {"/home/.config/vendaro.conf.bad.9999", true},
        {"/home/.config/vendaro.conf.bad.10000", false},
        {"/home/.config/vendaro.conf.bad.", false},
        {"/home/.config/vendaro.conf.bad.2x", false},
        {"/home/.config/vendaro.conf.bad.-1", false},
        {"/home/.config/vendaro.conf.bad2", false},
        {"/home/.config/vendaro.conf.2", false},
        {"/home/.config/kartello.conf", true},  // the choice of card finder
        {"/home/.config/kartello.conf.bak", false},
        {"/home/.config/other.conf", false},
        {"/home/.config", false},
        {"/outside/.DS_Store", false},  // ".DS_Store" elsewhere may only be written
        {"/home/Documents/Kartello/.DS_Store", true},
        {"/outside/.DS_Store.txt", false},
        {"/outside/secret.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed(c.path, host_config().file_scope), c.allowed) << c.path;
}

// What each use may do where: the ".DS_Store anywhere" rule writes a file of that name and nothing else, and
// the roots themselves are never removed or moved.
TEST_F(PathScopeTest, FileScopeByUse) {
    struct Case {
        const char* path;
        unsigned use;
        bool allowed;
    };
    const Case cases[] = {
        {"/outside/.DS_Store", UseWriteFile, true},
        {"/outside/deep/er/.DS_Store", UseWriteFile, true},
        {"/outside/made/by/page/.DS_Store", UseCreateDir, false},
        {"/outside/.DS_Store", UseRename, false},  // nothing moved out of the documents folder
        {"/outside/.DS_Store", UseRemove, false},
        {"/outside/.DS_Store", UseRead, false},
        {"/home/Documents/escape/.DS_Store", UseWriteFile, true},  // judged where it lands: a file of that name
        {"/home/Documents/Kartello/new", UseCreateDir, true},
        {"/home/Documents/Kartello/a.jpg", UseRename, true},
        {"/home/Documents/Kartello/a.jpg", UseRemove, true},
        {"/home/Documents/Kartello", UseRemove, true},
        {"/home/Documents", UseRemove, false},  // a root stays
        {"/home/Documents/", UseRemove, false},
        {"/home/Documents/Kartello/..", UseRemove, false},
        {"/home/Documents", UseRename, false},
        {"/home/Documents", UseCreateDir, true},
        {"/tmp", UseRemove, false},
        {"/tmp/", UseRename, false},
        {"/tmp", UseRead, true},
        {"/outside/into-docs/..", UseRemove, false},  // through a link onto the documents folder
        {"/home/.config/vendaro.conf", UseWriteFile, true},
        {"/home/.config/vendaro.conf", UseRemove, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed(c.path, host_config().file_scope, c.use), c.allowed) << c.path << " use " << c.use;
}

TEST_F(PathScopeTest, DisplayScopeTable) {
    struct Case {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"/home/Documents/Kartello/a.jpg", true},
        {"/tmp", true},
        {"/tmp/page.jpg", false},
        {"/home/.config/vendaro.conf", false},
        {"/outside/.DS_Store", false},
        {"/home/Documents/escape/secret.txt", false},
        {"/home/Documents/../outside/secret.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed(c.path, host_config().display_scope), c.allowed) << c.path;
}

TEST_F(PathScopeTest, RefusesPathsThatCannotBeJudged) {
    for (const std::string& path :
         {std::string(""), std::string("relative/a.jpg"), std::string("Documents"), base_ + "/home/Documents/dangling",
          base_ + std::string("/home/Documents/a\0b", 19)}) {
        EXPECT_THROW(normalize_path(path), Refused) << path;
    }
}

TEST_F(PathScopeTest, NormalizedFormsKeepTheLinkApartFromItsTarget) {
    const auto normalized = normalize_path(base_ + "/home/Documents/./secret-link.txt");
    EXPECT_EQ(normalized.resolved, base_ + "/outside/secret.txt");
    EXPECT_EQ(normalized.link, base_ + "/home/Documents/secret-link.txt");
    EXPECT_EQ(normalize_path("/").resolved, "/");
    EXPECT_EQ(normalize_path("/../..").resolved, "/");
}

TEST_F(PathScopeTest, RefusalSaysWhy) {
    try {
        require_in_scope(base_ + "/outside/secret.txt", host_config().file_scope, roots_, "file access");
        FAIL() << "not refused";
    } catch (const Refused& refused) {
        EXPECT_NE(std::string(refused.what()).find("outside the allowed folders"), std::string::npos);
        EXPECT_NE(std::string(refused.what()).find("secret.txt"), std::string::npos);
    }
}

}  // namespace
}  // namespace kartello::host

namespace kartello::host {
namespace {

// Many paths at once answer exactly as one at a time: the same forms, the same refusals.
TEST_F(PathScopeTest, ManyPathsAtOnceAnswerAsOneAtATime) {
    const auto& scope = host_config().file_scope;
    const std::vector<std::string> relatives{
        "/home/Documents/Kartello/a.jpg",
        "/home/Documents/Kartello/missing.jpg",
        "/home/Documents//Kartello///a.jpg",
        "/home/Documents/./Kartello/../Kartello/a.jpg",
        "/home/Documents/secret-link.txt",
        "/home/Documents/escape/secret.txt",
        "/outside/into-docs/a.jpg",
        "/home/Documents/dangling",
        "/home/Documents/Kartello/",
        "/home/Documents/Kartello/..",
        "/home/Documents",
        "relative.jpg",
    };
    for (const unsigned use : {unsigned(UseRead), unsigned(UseRemove)}) {
        for (const auto& relative : relatives) {
            SCOPED_TRACE(relative + " for use " + std::to_string(use));
            const std::string path = relative.front() == '/' ? base_ + relative : relative;
            std::optional<NormalizedPath> one;
            std::string one_refusal;
            try {
                one = require_in_scope(path, scope, roots_, "test", use);
            } catch (const Refused& refused) {
                one_refusal = refused.what();
            }
            // Alone and after a path of the same folder (whose folder is then normalised already).
            for (const std::vector<std::string>& batch :
                 {std::vector<std::string>{path},
                  std::vector<std::string>{base_ + "/home/Documents/Kartello/a.jpg", path}}) {
                try {
                    const auto many = require_all_in_scope(batch, scope, roots_, "test", use);
                    ASSERT_TRUE(one) << "refused alone: " << one_refusal;
                    EXPECT_EQ(many.back().resolved, one->resolved);
                    EXPECT_EQ(many.back().link, one->link);
                } catch (const Refused& refused) {
                    EXPECT_FALSE(one) << "refused together: " << refused.what();
                    EXPECT_EQ(std::string(refused.what()), one_refusal);
                }
            }
        }
    }
}

}  // namespace
}  // namespace kartello::host
