#pragma once
// How long this process has been running.

namespace kartello::platform {

// Milliseconds since this process was started (exec'd), by the system's record of its start; negative when the
// system does not say.
double ms_since_process_start();

}  // namespace kartello::platform
