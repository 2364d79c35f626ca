/*
 * Reports how many bytes of physical memory are free, or 0 when Windows cannot say.
 */
#include "platform/system_info.hpp"

#include <windows.h>

namespace kartello::platform {

std::uint64_t available_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullAvailPhys;
}

}  // namespace kartello::platform
