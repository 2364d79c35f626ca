#pragma once
// Child processes: a watched child whose output arrives line by line on the main loop, and a detached
// child that outlives this process.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kartello::platform {

// True when `path` names a file this process may run.
bool is_executable(const std::string& path);

struct ChildCallbacks {
    std::function<void(const std::string& line)> on_stdout;
    std::function<void(const std::string& line)> on_stderr;
    // Called once, after every output line has been delivered: the exit code, or the signal that ended it
    // (on Windows SIGTERM, 15, stands for an end by terminate()).
    std::function<void(std::optional<int> code, std::optional<int> signal)> on_exit;
};

class WatchedChild {
public:
    virtual ~WatchedChild() = default;
    // Asks the child to end (SIGTERM; on Windows TerminateProcess); the exit callback still follows.
    virtual void terminate() = 0;
};

// Starts argv[0] (an absolute path) with the given arguments. On Linux callbacks run on the thread-default
// main context of the caller; on Windows, one at a time, on a thread that watches this child.
// Throws std::runtime_error when the program cannot be started.
std::shared_ptr<WatchedChild> spawn_watched(const std::vector<std::string>& argv, ChildCallbacks callbacks);

// Starts a program in its own session, not watched, so that it keeps running after this process exits.
// `extra_env` is added to this process's environment. Throws std::runtime_error on failure.
void spawn_detached(const std::vector<std::string>& argv, const std::string& working_dir,
                    const std::map<std::string, std::string>& extra_env);

}  // namespace kartello::platform
