/*
 * Reads the kernel release through uname and the available memory from /proc/meminfo; a failure
 * gives an empty string or 0.
 */
#include "platform/system_info.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace kartello::platform {

std::string system_version() {
    struct utsname name {};
    if (uname(&name) != 0) return "";
    return name.release;
}

std::uint64_t available_memory_bytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream fields(line.substr(13));
        std::uint64_t kib = 0;
        fields >> kib;
        // The kernel counts in KiB, so "MemAvailable:   2048 kB" gives 2048 * 1024 bytes.
        return kib * 1024;
    }
    return 0;
}

}  // namespace kartello::platform
