// The window's core commands reach only the documents folder, argument by argument.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/dispatcher.hpp"
#include "host/core_scope.hpp"
#include "host/host_config.hpp"

namespace kartello::host {
namespace {

// None of these folders has to exist for the cases to pass. Only the documents root admits
// core-command paths: a case below sends roots.temp as an output folder and expects a refusal.
const ScopeRoots roots{"/nonexistent-home/u/Documents", "/nonexistent-home/u/tmp", "/nonexistent-home/u/.config"};
const std::string docs = "/nonexistent-home/u/Documents";
const std::string scratch = docs + "/Kartello/tempscan";

// Turns the throwing check into a bool: true when require_core_paths_in_scope returns, false when
// it throws Refused. Any other exception escapes and fails the test.
bool allowed(const std::string& command, const nlohmann::json& args) {
    try {
        require_core_paths_in_scope(command, args, roots);
        return true;
    } catch (const Refused&) {
        return false;
    }
}

TEST(CoreScope, EveryPathArgumentLiesInTheDocumentsFolder) {
    struct Case {
        const char* command;
        nlohmann::json args;
        bool allowed;
    };
    const std::string outside = "/nonexistent-home/u/outside";
    // The ".." row shows that paths are judged after resolving, not by text prefix. scratch +
    // "/../../../outside" begins with the documents path. But docs/Kartello/tempscan climbs three
    // levels to /nonexistent-home/u, so it ends at /nonexistent-home/u/outside and is refused.
    const Case cases[] = {
        {"get_cards_2", {{"path", scratch + "/scan_1.jpg"}, {"filePrefix", "front"}, {"outPath", scratch}}, true},
        {"get_cards_2", {{"path", outside + "/page.jpg"}, {"outPath", scratch}}, false},
        {"get_cards_2", {{"path", scratch + "/scan_1.jpg"}, {"outPath", outside}}, false},
        {"get_cards_2", {{"path", scratch + "/scan_1.jpg"}, {"outPath", scratch + "/../../../outside"}}, false},
        {"get_cards_2", {{"path", scratch + "/scan_1.jpg"}, {"outPath", roots.temp}}, false},
        {"get_cards_precise", {{"path", scratch + "/scan_1.jpg"}, {"outPath", scratch}}, true},
        {"get_cards_precise", {{"path", "/etc/passwd"}, {"outPath", scratch}}, false},
        {"crop_image", {{"inputPath", scratch + "/front0.jpg"}, {"outputPath", scratch + "/front0.jpg"}}, true},
        {"crop_image", {{"inputPath", scratch + "/front0.jpg"}, {"outputPath", outside + "/victim.jpg"}}, false},
        {"crop_image", {{"inputPath", "/etc/shadow"}, {"outputPath", scratch + "/leak.jpg"}}, false},
        {"rotate_image", {{"path", docs + "/Kartello/Base Set/KRT-00000001-front.jpg"}, {"rotate", 90}}, true},
        {"rotate_image", {{"path", outside + "/a.jpg"}, {"rotate", 90}}, false},
        {"rotate_image", {{"path", "relative.jpg"}, {"rotate", 90}}, false},
        {"add_border_image", {{"path", outside + "/a.jpg"}, {"borderSize", 3}}, false},
        {"show_in_folder", {{"path", docs + "/Kartello/Base Set"}}, true},
        {"show_in_folder", {{"path", "/"}}, false},
        {"print_value", {{"printLabel", "/etc/passwd"}, {"printVal", 1}}, true},  // a label, not a path
        // Missing or mistyped arguments are the dispatcher's to reject, with its own text.
        {"rotate_image", nlohmann::json::object(), true},
        {"rotate_image", {{"path", 5}}, true},
        {"no_such_command", {{"path", scratch}}, false},
    };
    // The command and its arguments are printed so that a failing row can be told apart from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(allowed(c.command, c.args), c.allowed) << c.command << " " << c.args.dump();
}

// Cross-checks the dispatcher's own declaration table against the host configuration, so a command
// whose arguments change cannot escape the scope check unnoticed. A configuration row for a
// command absent from the table is not caught here.
TEST(CoreScope, EveryCoreCommandHasARowNamingExactlyItsPathArguments) {
    const auto table = core::describe_commands();
    for (const auto& [name, declaration] : table.items()) {
        std::vector<std::string> paths;
        // nlohmann::json objects iterate in sorted key order, so each row's path_args must list
        // its keys in that same sorted order to compare equal.
        for (const auto& [key, type] : declaration["args"].items())
            if (type == "path") paths.push_back(key);
        const CoreCommandPaths* found = nullptr;
        // If two rows name the same command, the last one is the one compared.
        for (const auto& row : host_config().core_commands)
            if (row.command == name) found = &row;
        ASSERT_NE(found, nullptr) << name << " has no row of path arguments";
        EXPECT_EQ(found->path_args, paths) << name;
    }
}

TEST(CoreScope, RefusalNamesTheArgument) {
    try {
        require_core_paths_in_scope("crop_image", {{"inputPath", scratch + "/a.jpg"}, {"outputPath", "/tmp/x.jpg"}},
                                    roots);
        FAIL() << "not refused";
    } catch (const Refused& refused) {
        // The message has a fixed shape: the command, then the argument in backticks, then the
        // path exactly as it was sent.
        EXPECT_EQ(std::string(refused.what()),
                  "crop_image `outputPath`: the path /tmp/x.jpg is outside the allowed folders");
    }
}

}  // namespace
}  // namespace kartello::host
