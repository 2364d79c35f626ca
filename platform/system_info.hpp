#pragma once
// What the running system says of itself.
#include <cstdint>
#include <string>

namespace kartello::platform {

// The version of the running system as its kernel reports it (on Linux the kernel release, "6.1.0-18-amd64").
std::string system_version();

// Memory the system could give this process now without swapping (Linux: MemAvailable); 0 when unknown.
std::uint64_t available_memory_bytes();

}  // namespace kartello::platform
