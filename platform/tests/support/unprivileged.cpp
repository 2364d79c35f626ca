/*
 * Runs a test body in a forked child. If the process is root, the child first drops to a fixed
 * unprivileged user and group. The child's end is turned into its exit code, or -1.
 */
#include "platform/tests/support/unprivileged.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kartello::platform::test_support {

namespace {
constexpr uid_t nobody = 65534;
constexpr int could_not_drop = 100;
}  // namespace

int exit_status_as_unprivileged(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == -1) return -1;
    if (child == 0) {
        // Groups are cleared and the gid is set before the uid, because after setuid the process
        // may no longer change them.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(could_not_drop);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    // A body that itself returns 100 cannot be told apart from a failed drop, and yields -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == could_not_drop) return -1;
    return WEXITSTATUS(status);
}

}  // namespace kartello::platform::test_support
