// Watched and detached children on Windows: every output line arrives before the one end report, also when the
// child is ended or leaves a grandchild holding its output open; arguments arrive exactly as given.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn.hpp"
#include "platform/user_dirs.hpp"

namespace kartello::platform {
namespace {

namespace fs = std::filesystem;

std::string fixture() { return executable_dir() + "\\kartello_child_fixture.exe"; }

struct ChildRun {
    std::vector<std::string> log;  // "out:<line>", "err:<line>", "exit:<code>" or "signal:<n>"
    int exits = 0;
};

// Waits until the child's end is reported (or 20 s pass, which fails the test).
ChildRun watch(const std::vector<std::string>& argv, bool terminate_after_first_line = false) {
    std::mutex mutex;
    std::condition_variable ended;
    ChildRun run;
    std::shared_ptr<WatchedChild> child;
    std::unique_lock lock(mutex);
    child = spawn_watched(argv, ChildCallbacks{
                                    [&](const std::string& line) {
                                        std::lock_guard guard(mutex);
                                        run.log.push_back("out:" + line);
                                        if (terminate_after_first_line && run.log.size() == 1) child->terminate();
                                    },
                                    [&](const std::string& line) {
                                        std::lock_guard guard(mutex);
                                        run.log.push_back("err:" + line);
                                    },
                                    [&](std::optional<int> code, std::optional<int> signal) {
                                        std::lock_guard guard(mutex);
                                        run.log.push_back(code ? "exit:" + std::to_string(*code)
                                                               : "signal:" + std::to_string(signal.value_or(-1)));
                                        ++run.exits;
                                        ended.notify_all();
                                    },
                                });
    EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(20), [&] { return run.exits > 0; }));
    return run;
}

TEST(SpawnWatched, DeliversLinesThenOneEnd) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"lines"}, {"out:one", "out:two", "out:last without newline", "exit:4"}},
        {{"both"}, {"out:out", "err:err", "exit:0"}},
        {{"quiet"}, {"exit:0"}},
        // A grandchild keeps the pipe open for far longer than the child lives: the end is still reported.
        {{"grandchild"}, {"out:started", "exit:2"}},
        // Arguments that need quoting reach the child exactly: spaces, quotes, backslashes, non-ASCII, empty.
        {{"args", "C:\\My Cards\\", "a\"b", "x\\\" /c calc", "Käse", ""},
         {"out:C:\\My Cards\\", "out:a\"b", "out:x\\\" /c calc", "out:Käse", "out:", "exit:0"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{fixture()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ChildRun run = watch(argv);
        std::vector<std::string> log = run.log;
        // stdout and stderr are separate pipes: only the order within each and the end's place are fixed.
        std::stable_partition(log.begin(), log.end() - (log.empty() ? 0 : 1),
                              [](const std::string& e) { return e.rfind("out:", 0) == 0; });
        EXPECT_EQ(log, c.expected) << c.args[0];
        EXPECT_EQ(run.exits, 1) << c.args[0];
    }
}

TEST(SpawnWatched, TerminateEndsTheChildAsBySigterm) {
    const ChildRun run = watch({fixture(), "wait"}, true);
    EXPECT_EQ(run.log, (std::vector<std::string>{"out:ready", "signal:15"}));
}

TEST(SpawnWatched, MissingProgramThrowsWithTheSystemText) {
    try {
        spawn_watched({"C:\\nonexistent\\scanlist.exe", "--list"}, {});
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot start C:\\nonexistent\\scanlist.exe: ", 0), 0u) << e.what();
    }
}

TEST(SpawnDetached, StartsInTheFolderWithTheAddedVariables) {
    const fs::path folder = fs::temp_directory_path() / ("kartello spawn " + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder);
    const fs::path record = folder / "record.txt";
    _putenv_s("KARTELLO_RELAUNCH", "replaced");
    spawn_detached({fixture(), "record", record.string(), "KARTELLO_RELAUNCH"}, folder.string(),
                   {{"kartello_relaunch", "C:\\Program Files\\Kartello\\kartello.exe"}});
    _putenv_s("KARTELLO_RELAUNCH", "");
    // The child is not watched: it reports by writing its record, moved into place whole.
    for (int i = 0; i < 400 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(record);
    std::string cwd, value;
    std::getline(in, cwd);
    std::getline(in, value);
    in.close();
    fs::remove_all(folder);
    EXPECT_EQ(cwd, folder.string());
    EXPECT_EQ(value, "C:\\Program Files\\Kartello\\kartello.exe");
}

}  // namespace
}  // namespace kartello::platform
