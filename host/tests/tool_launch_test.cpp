// The process-launch table and the open-address check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/host_config.hpp"
#include "host/path_scope.hpp"
#include "host/tool_launch.hpp"

namespace kartello::host {
namespace {

using Args = std::vector<std::string>;

// Roots that do not exist: judged by their text alone.
const ScopeRoots roots{"/nonexistent-home/u/Documents", "/nonexistent-home/u/tmp", "/nonexistent-home/u/.config"};
// The page pattern must name a file directly in this folder, which lies under the Documents root.
const std::string scratch = "/nonexistent-home/u/Documents/Kartello/tempscan";

// arguments_for rebuilds the list from the program's entry in the configured table. Fixed entries
// are written as the table has them, whatever the caller put there, so "x" and "y" become "--scan"
// and "--device". Variable slots take the caller's value at the same place, and anything past the
// template is dropped. A pattern reached through "." or through ".." back into tempscan is kept as
// given, and an empty device is allowed.
TEST(ToolLaunch, ArgumentTemplates) {
    const ToolTable table(host_config().tools);
    struct Case {
        const char* program;
        Args given;
        Args expected;
    };
    const Case cases[] = {
        {"tools/scanlist", {"--list"}, {"--list"}},
        {"tools/scanlist", {}, {"--list"}},                    // fixed entries are passed as written
        {"tools/scanlist", {"--other", "extra"}, {"--list"}},  // caller's extras dropped
        {"tools/scanline",
         {"--scan", scratch + "/page 1.jpg", "--device", "test:0"},
         {"--scan", scratch + "/page 1.jpg", "--device", "test:0"}},
        {"tools/scanline",
         {"x", scratch + "/scan_{}.jpg", "y", "dev"},
         {"--scan", scratch + "/scan_{}.jpg", "--device", "dev"}},
        {"tools/scanline",
         {"--scan", scratch + "/./scan_{}.jpg", "--device", "d", "--rm", "-rf"},
         {"--scan", scratch + "/./scan_{}.jpg", "--device", "d"}},
        {"tools/scanline",
         {"--scan", scratch + "/../tempscan/scan_{}.jpg", "--device", ""},
         {"--scan", scratch + "/../tempscan/scan_{}.jpg", "--device", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(table.arguments_for(c.program, c.given, roots), c.expected) << c.program;
}

TEST(ToolLaunch, Refusals) {
    const ToolTable table(host_config().tools);
    struct Case {
        const char* program;
        Args given;
    };
    // Each case throws Refused: too few arguments, a page pattern that is not a file directly in
    // the scratch folder, a program not written exactly as the table names it, or a value holding
    // a NUL byte. The NUL strings are built with an explicit length so the byte and the text after
    // it stay in them: 22 characters of path, the NUL, then 7 more make 30.
    const Case cases[] = {
        {"tools/scanline", {"--scan", scratch + "/p", "--device"}},  // the last variable is missing
        {"tools/scanline", {"--scan"}},
        // The page pattern names files in the scratch folder and nowhere else.
        {"tools/scanline", {"--scan", "p", "--device", "d"}},
        {"tools/scanline", {"--scan", "", "--device", "d"}},
        {"tools/scanline", {"--scan", scratch + "/", "--device", "d"}},
        {"tools/scanline", {"--scan", scratch, "--device", "d"}},  // a file beside the scratch folder
        {"tools/scanline", {"--scan", "/nonexistent-home/u/Documents/Kartello/Base Set/scan_{}.jpg", "--device", "d"}},
        {"tools/scanline", {"--scan", scratch + "/sub/scan_{}.jpg", "--device", "d"}},
        {"tools/scanline", {"--scan", scratch + "/../../../.config/scan_{}.jpg", "--device", "d"}},
        {"tools/scanline", {"--scan", "/etc/cron.d/scan_{}", "--device", "d"}},
        {"tools/scanline", {"--scan", "relative/tempscan/scan_{}.jpg", "--device", "d"}},
        {"/bin/sh", {"-c", "true"}},
        {"scanlist", {"--list"}},
        {"tools/../tools/scanlist", {"--list"}},
        {"Tools/Scanlist", {"--list"}},
        {"tools/scanline", {"--scan", std::string("/home/u/Documents/page\0 /etc/x", 30), "--device", "test:0"}},
        {"tools/scanline", {"--scan", "p", "--device", std::string("test:0\0x", 8)}},
    };
    for (const auto& c : cases)
        EXPECT_THROW(table.arguments_for(c.program, c.given, roots), Refused) << c.program << " " << c.given.size();
}

// executable_for looks for the program's file name first in the given folder, then in
// libexec/kartello under that folder's parent. When neither has it, the path in the given folder
// comes back anyway, and a program missing from the table is refused.
TEST(ToolLaunch, ToolsBesideTheExecutableFirstThenInItsLibexecFolder) {
    const ToolTable table(host_config().tools);
    char pattern[] = "/tmp/kartello-tools-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    // Creates the parent folders, then a script only its owner may read, write or run.
    const auto tool = [](const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    const std::string bin = (root / "bin").string();
    std::filesystem::create_directories(bin);
    // Nowhere yet: the launch fails naming the place beside the application.
    EXPECT_EQ(table.executable_for("tools/scanlist", bin), bin + "/scanlist");
    // An installed or unpacked tree.
    tool(root / "libexec/kartello/scanlist");
    tool(root / "libexec/kartello/scanline");
    EXPECT_EQ(table.executable_for("tools/scanlist", bin), (root / "libexec/kartello/scanlist").string());
    EXPECT_EQ(table.executable_for("tools/scanline", bin), (root / "libexec/kartello/scanline").string());
    // The build tree: beside the application wins.
    tool(root / "bin/scanlist");
    EXPECT_EQ(table.executable_for("tools/scanlist", bin), bin + "/scanlist");
    EXPECT_THROW(table.executable_for("tools/other", bin), Refused);
    std::filesystem::remove_all(root);
}

// allows tests the configured pattern against the whole text. The cases accept lowercase https,
// http, mailto and tel followed by a word character and at least one more character. They refuse
// uppercase schemes, a leading space, other schemes, and a match that begins only after a line
// break.
TEST(AddressCheck, OpenAddressExpression) {
    const AddressCheck check(host_config().open_address_pattern);
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://kartello.example/terms", true},
        {"http://example.com", true},
        {"mailto:help@example.com", true},
        {"tel:+15551234", false},  // "+" is not a word character
        {"tel:5551234", true},
        {"https://", false},
        {"https://a", false},  // a word character and at least one more character
        {"https://ab", true},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.com", false},
        {" https://example.com", false},
        {"x\nhttps://example.com", false},  // anchored at the start of the text, not of a line
        {"ftp://example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check.allows(c.address), c.allowed) << c.address;
}

}  // namespace
}  // namespace kartello::host
