// Unpacking a verified update package.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "host/update_manifest.hpp"
#include "host/update_package.hpp"

namespace kartello::host {
namespace {
namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Builds a ZIP at `where` with libzip, closes it so the archive is written out, then reads the
// file back and returns its bytes, since unpack_update takes the package as bytes. Buffers are
// added without being owned by libzip, so `entries` must stay alive until zip_close.
std::string make_zip(const fs::path& where, const Entries& entries) {
    int error = 0;
    zip_t* archive = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [name, contents] : entries) {
        zip_source_t* source = zip_source_buffer(archive, contents.data(), contents.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    zip_close(archive);
    std::ifstream in(where, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class UpdatePackageTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array. Each test
    // gets its own fresh folder with an "unpack" folder inside, and TearDown removes the whole
    // tree.
    void SetUp() override {
        char pattern[] = "/tmp/kartello-package-XXXXXX";
        base_ = mkdtemp(pattern);
        fs::create_directories(base_ / "unpack");
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path base_;
};

TEST_F(UpdatePackageTest, FindsTheSetupProgram) {
    struct Case {
        Entries entries;
        const char* setup;
    };
    // Each case names the entry that unpack_update must return as the setup program. The third
    // case also holds a directory entry, "payload/", which has no contents.
    const Case cases[] = {
        {{{"kartello-1.1.0-setup", "#!/bin/sh\n"}}, "kartello-1.1.0-setup"},
        {{{"README.txt", "read me"}, {"Setup.sh", "#!/bin/sh\n"}, {"lib/kartello", "bin"}}, "Setup.sh"},
        {{{"payload/", ""}, {"payload/kartello", "bin"}, {"install", "#!/bin/sh\n"}}, "install"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case unpacks into its own numbered folder, so files left by an earlier case cannot
        // satisfy a later one. p.zip is rewritten for each case.
        const fs::path dir = base_ / "unpack" / std::to_string(n++);
        fs::create_directories(dir);
        const std::string setup = unpack_update(make_zip(base_ / "p.zip", c.entries), dir.string());
        EXPECT_EQ(setup, (dir / c.setup).string());
        struct stat info;
        ASSERT_EQ(stat(setup.c_str(), &info), 0);
        // The returned setup program must have the owner's execute bit set.
        EXPECT_TRUE(info.st_mode & S_IXUSR);
        for (const auto& [name, contents] : c.entries) {
            // Directory entries end in '/' and have no file contents to compare.
            if (name.back() == '/') continue;
            std::ifstream in(dir / name, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), contents) << name;
        }
    }
}

TEST_F(UpdatePackageTest, RefusesUnsafeOrUnusablePackages) {
    struct Case {
        std::string bytes;
        const char* mentions;
    };
    // The cases cover escapes through "..", through a nested "..", and through an absolute name,
    // then a package with no setup entry, then bytes that are not a ZIP. Each must throw
    // UpdateError whose message contains `mentions`.
    const Case cases[] = {
        {make_zip(base_ / "a.zip", {{"../escaped", "x"}}), "unsafe entry"},
        {make_zip(base_ / "b.zip", {{"ok/../../escaped", "x"}}), "unsafe entry"},
        {make_zip(base_ / "c.zip", {{"/tmp/kartello-absolute", "x"}}), "unsafe entry"},
        {make_zip(base_ / "d.zip", {{"one.txt", "1"}, {"two.txt", "2"}}), "no setup program"},
        {"this is not a zip archive", "not a ZIP archive"},
    };
    for (const auto& c : cases) {
        try {
            unpack_update(c.bytes, (base_ / "unpack").string());
            ADD_FAILURE() << "accepted: " << c.mentions;
        } catch (const UpdateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
    }
    // A refusal must write nothing. "../escaped" from base_/unpack would land at base_/escaped,
    // and the absolute entry would land at its own path, so neither may exist.
    EXPECT_FALSE(fs::exists(base_ / "escaped"));
    EXPECT_FALSE(fs::exists("/tmp/kartello-absolute"));
}

}  // namespace
}  // namespace kartello::host
