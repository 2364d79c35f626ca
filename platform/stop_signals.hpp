#pragma once
// Stop requests a command-line program gets from outside (SIGTERM, SIGINT).
#include <csignal>

namespace kartello::platform {

// From now on the first stop request sets the answered flag, for the work to poll and end cleanly, and gives it
// `grace_seconds` more: a second request, or the end of the grace, ends the process at once (a driver stuck in a
// call never returns). A closed output pipe no longer ends the process: the write fails instead.
const volatile std::sig_atomic_t& watch_stop_requests(unsigned grace_seconds);

}  // namespace kartello::platform
