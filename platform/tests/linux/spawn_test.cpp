// Watched children: every output line arrives before the one end report, also when the child is ended or
// leaves a grandchild holding its output open.
#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/spawn.hpp"

namespace kartello::platform {
namespace {

struct ChildRun {
    std::vector<std::string> log;  // "out:<line>", "err:<line>", "exit:<code>" or "signal:<n>"
    int exits = 0;
};

// Runs the main loop until the child's end is reported (or 20 s pass, which fails the test).
ChildRun watch(const std::vector<std::string>& argv, bool terminate_after_first_line = false) {
    ChildRun run;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::shared_ptr<WatchedChild> child;
    child = spawn_watched(argv, ChildCallbacks{
                                    [&](const std::string& line) {
                                        run.log.push_back("out:" + line);
                                        if (terminate_after_first_line && run.log.size() == 1) child->terminate();
                                    },
                                    [&](const std::string& line) { run.log.push_back("err:" + line); },
                                    [&](std::optional<int> code, std::optional<int> signal) {
                                        run.log.push_back(code ? "exit:" + std::to_string(*code)
                                                               : "signal:" + std::to_string(signal.value_or(-1)));
                                        ++run.exits;
                                        g_main_loop_quit(loop);
                                    },
                                });
    const guint guard = g_timeout_add_seconds(
        20,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_source_remove(guard);
    g_main_loop_unref(loop);
    return run;
}

TEST(SpawnWatched, DeliversLinesThenOneEnd) {
    struct Case {
        const char* script;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"printf 'one\\ntwo\\r\\nlast without newline'; exit 4",
         {"out:one", "out:two", "out:last without newline", "exit:4"}},
        {"echo out; echo err >&2; exit 0", {"out:out", "err:err", "exit:0"}},
        {"exit 0", {"exit:0"}},
        // A grandchild keeps the pipe open for far longer than the child lives: the end is still reported.
        {"echo started; sleep 5 & exit 2", {"out:started", "exit:2"}},
    };
    for (const auto& c : cases) {
        const ChildRun run = watch({"/bin/sh", "-c", c.script});
        std::vector<std::string> log = run.log;
        // stdout and stderr are separate pipes: only the order within each and the end's place are fixed.
        std::stable_partition(log.begin(), log.end() - (log.empty() ? 0 : 1),
                              [](const std::string& e) { return e.rfind("out:", 0) == 0; });
        EXPECT_EQ(log, c.expected) << c.script;
        EXPECT_EQ(run.exits, 1) << c.script;
    }
}

TEST(SpawnWatched, TerminateEndsTheChildWithSigterm) {
    const ChildRun run = watch({"/bin/sh", "-c", "echo ready; exec sleep 60"}, true);
    EXPECT_EQ(run.log, (std::vector<std::string>{"out:ready", "signal:15"}));
}

TEST(SpawnWatched, MissingProgramThrows) {
    EXPECT_THROW(spawn_watched({"/nonexistent/scanlist", "--list"}, {}), std::runtime_error);
}

}  // namespace
}  // namespace kartello::platform
