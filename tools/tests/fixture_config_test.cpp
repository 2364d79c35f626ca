/*
 * Tests the configuration reader: parse_config on inline text with a comment, a stray line, CRLF,
 * spaced lists, an unknown key, a malformed header and a bad number, and read_config_file on a
 * temporary two-folder search path.
 */
#include "tools/tests/fixture_backend/fixture_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kartello::tools::fixture {
namespace {

TEST(FixtureConfig, ReadsDevicesAndSkipsWhatItDoesNotKnow) {
    const auto devices = parse_config(
        "# fixture scanners\n"
        "stray before any device\n"
        "[device duplex]\n"
        "model Fixture duplex\r\n"
        "sources Flatbed | ADF Front |ADF Duplex\n"
        "jam_after 2\n"
        "depth 16\n"
        "frames separate\n"
        "colour purple\n"
        "page /p/a b.png\n"
        "page /p/c.png\n"
        "[device]\n"
        "[device flat]\n"
        "modes Gray\n"
        "jam_after two\n");
    // "[device]" is not a header and "stray before any device" has no device, so only "duplex" and
    // "flat" remain.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "duplex");
    // The "\r" of the CRLF line is trimmed off the value.
    EXPECT_EQ(devices[0].model, "Fixture duplex");
    EXPECT_EQ(devices[0].sources, (std::vector<std::string>{"Flatbed", "ADF Front", "ADF Duplex"}));
    EXPECT_EQ(devices[0].jam_after, 2);
    EXPECT_EQ(devices[0].depth, 16);
    EXPECT_TRUE(devices[0].separate_frames);
    EXPECT_EQ(devices[0].pages, (std::vector<std::string>{"/p/a b.png", "/p/c.png"}));
    EXPECT_EQ(devices[1].name, "flat");
    EXPECT_EQ(devices[1].modes, std::vector<std::string>{"Gray"});
    // "two" fails to parse, so the default -1 is kept.
    EXPECT_EQ(devices[1].jam_after, -1);
    EXPECT_TRUE(devices[1].sources.empty());
}

TEST(FixtureConfig, FindsTheFileAlongTheConfigurationPath) {
    namespace fs = std::filesystem;
    // The process id in the folder name keeps concurrent test runs from sharing files.
    const fs::path root = fs::temp_directory_path() / ("kartello-fixture-conf-" + std::to_string(::getpid()));
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    std::ofstream(root / "b" / "kartellofixture.conf") << "[device x]\n";
    // Folder a lacks the file, so it is found in b; the path has no trailing ':', so the system
    // folder is not searched.
    EXPECT_EQ(read_config_file(((root / "a").string() + ":" + (root / "b").string()).c_str(), "kartellofixture.conf"),
              "[device x]\n");
    // With only folder a on the path, the result is the empty text that stands for no file.
    EXPECT_EQ(read_config_file((root / "a").string().c_str(), "kartellofixture.conf"), "");
    fs::remove_all(root);
}

}  // namespace
}  // namespace kartello::tools::fixture
