/*
 * Tests RegularFile. It opens a file whose name goes beyond ASCII, passing the name as UTF-8. It
 * reports the file's size, and read_at copies the stored bytes from an offset and returns how many
 * it copied. The constructor throws FileError carrying an errno value and a message when the path
 * is a folder or does not exist.
 */
#include "platform/regular_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/utf8_path.hpp"

namespace fs = std::filesystem;
using kartello::platform::FileError;
using kartello::platform::path_from_utf8;
using kartello::platform::RegularFile;
using kartello::platform::utf8_from_path;

namespace {

class RegularFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random suffix keeps runs apart; "folder.jpg" is a folder with a picture-like name.
        dir_ = fs::temp_directory_path() / ("kartello-regular-file-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_ / "folder.jpg");
        // Line ends and a Ctrl-Z byte arrive as stored, under a name beyond ASCII.
        std::ofstream(dir_ / path_from_utf8("K\xc3\xa4se.jpg"), std::ios::binary) << content_;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return utf8_from_path(dir_ / path_from_utf8(name)); }

    fs::path dir_;
    // The literal is split after \x1a because "ef" would otherwise be read as part of the hex
    // escape. The length 10 counts a, b, CR, LF, c, d, the 0x1a byte, e, f and LF.
    const std::string content_ = std::string(
        "ab\r\ncd\x1a"
        "ef\n",
        10);
};

TEST_F(RegularFileTest, ReadsTheBytesAtAnOffsetAsStored) {
    RegularFile file(path("K\xc3\xa4se.jpg"));
    EXPECT_EQ(file.size(), content_.size());
    struct Case {
        std::uint64_t offset;
        std::size_t n;
        std::string expected;
    };
    // Offset 3 yields bytes 3 to 6; offset 7 asks for 100 but only 3 remain; offset 10 equals the
    // size and yields nothing; 2^62 and the largest offset also yield 0 bytes rather than failing.
    for (const Case& c : {Case{0, 10, content_}, Case{3, 4, "\ncd\x1a"}, Case{7, 100, "ef\n"}, Case{10, 4, ""},
                          Case{std::uint64_t{1} << 62, 4, ""}, Case{~std::uint64_t{0}, 4, ""}}) {
        std::string buffer(c.n, '?');
        // Trimmed to the count read_at returns.
        buffer.resize(file.read_at(c.offset, buffer.data(), buffer.size()));
        EXPECT_EQ(buffer, c.expected) << "at " << c.offset;
    }
}

TEST_F(RegularFileTest, RefusesWhatIsNoRegularFile) {
    struct Case {
        std::string name;
        int error;
        std::string reason;
    };
    for (const Case& c :
         {Case{"folder.jpg", EINVAL, "not a regular file"}, Case{"missing.jpg", ENOENT, std::strerror(ENOENT)}}) {
        try {
            RegularFile file(path(c.name));
            ADD_FAILURE() << c.name << " was opened";
        } catch (const FileError& e) {
            EXPECT_EQ(e.error(), c.error) << c.name;
            EXPECT_EQ(std::string(e.what()), c.reason) << c.name;
        }
    }
}

}  // namespace
