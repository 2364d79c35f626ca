#pragma once
// For tests of read-only files: root may write anything, so such a test runs its body as an ordinary user.

#include <functional>

namespace kartello::platform::test_support {

// Runs `body` in a child process as the unprivileged user "nobody" (or as the current user when that is not root
// already) and returns its exit status; -1 when privileges could not be dropped or the child did not exit normally.
int exit_status_as_unprivileged(const std::function<int()>& body);

}  // namespace kartello::platform::test_support
