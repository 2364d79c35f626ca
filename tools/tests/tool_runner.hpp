/*
 * Starts a tool executable as a child process and records how it ends. The child gets the parent's
 * environment with some variables overridden; its stdout is collected as lines and its stderr as
 * one string, under a deadline. run_tool builds argv and envp, spawns the child with two pipes
 * wired to its descriptors 1 and 2, and then polls both read ends. It keeps polling until both
 * reach end of file or the deadline passes. It then reaps the child and fills a ToolRun with the
 * lines, the stderr text, the exit status and whether the child had to be killed.
 */
#pragma once
// Runs a scanner tool as the application does: a child process whose stdout is read line by line.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kartello::tools::testing {

// After a child killed by a signal, exited is false and exit_code stays -1.
struct ToolRun {
    std::vector<std::string> lines;  // stdout, one entry per line, line end removed
    std::string err;
    bool exited = false;
    int exit_code = -1;
    bool hung = false;  // still running at the deadline, and killed
};

// `on_line` sees each stdout line as it arrives, with the child's pid (to signal it). A child still running
// after `deadline_s` is killed and reported as hung, so a stuck driver cannot stall the suite.
inline ToolRun run_tool(const std::string& exe, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env_overrides,
                        const std::function<void(pid_t, const std::string&)>& on_line = {}, int deadline_s = 120) {
    std::map<std::string, std::string> env;
    // The parent's environment is copied into a map, so an override replaces a variable instead of
    // adding a second copy.
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env_overrides) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    // argv[0] is the executable's path, followed by the arguments and the null terminator that
    // posix_spawn requires.
    std::vector<char*> envp, argv{const_cast<char*>(exe.c_str())};
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out[2], err[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions still give the
    // child descriptors 1 and 2, because a descriptor made by dup2 does not inherit the
    // close-on-exec flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent then closes its copies of the write ends. This is what lets each read end report
    // end of file once the child's side is closed; otherwise the loop would run until the
    // deadline.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + exe);

    ToolRun run;
    std::string pending;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buffer[4096];
    // One deadline covers the whole run. Each poll waits only for the time remaining.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_s);
    while (open_fds > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Past the deadline the child is killed and both pipes are closed, which ends the loop.
        // The later waitpid then reaps the killed child.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            run.hung = true;
            for (auto& f : fds)
                if (f.fd >= 0) ::close(f.fd);
            break;
        }
        // A failed poll, such as one interrupted by a signal, is retried. The remaining time is
        // recomputed, so the deadline still holds.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are included so a closed pipe is read once more and its
            // zero-byte read is seen.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // End of file or a read error retires that pipe. The loop ends when both are retired.
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            if (i == 1) {
                run.err.append(buffer, static_cast<size_t>(n));
                continue;
            }
            pending.append(buffer, static_cast<size_t>(n));
            // Output can arrive split at any byte, so an incomplete last line waits in pending for
            // the next read. on_line runs after each complete line is stored.
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                run.lines.push_back(pending.substr(0, nl));
                pending.erase(0, nl + 1);
                if (on_line) on_line(pid, run.lines.back());
            }
        }
    }
    // Output that ends without a newline is still kept as a final line.
    if (!pending.empty()) run.lines.push_back(pending);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS is read only for a normal exit. A child ended by a signal keeps exit_code -1.
    run.exited = WIFEXITED(status);
    run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace kartello::tools::testing
