#pragma once
// What the running system says of itself.
#include <string>

namespace kartello::platform {

// The version of the running system as its kernel reports it (on Linux the kernel release, "6.1.0-18-amd64").
std::string system_version();

}  // namespace kartello::platform
