/*
 * Windows versions of the file helpers report failure the POSIX way, as -1 with errno set from the
 * Win32 error, so callers can handle both platforms alike; paths arrive as UTF-8 and are widened
 * first.
 */
#include "platform/file_io.hpp"

#include <windows.h>
#include <io.h>

#include <cerrno>
#include <stdexcept>

#include "platform/windows/win32_text.hpp"

namespace kartello::platform {
namespace {

// Maps Win32 errors onto errno; any code not listed becomes EIO, so only five distinct values come
// out.
int errno_for(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        default: return EIO;
    }
}

}  // namespace

// Does nothing and always reports success.
int keep_permissions(const std::string&, int) { return 0; }

int flush_to_disk(int fd) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    if (FlushFileBuffers(handle)) return 0;
    errno = errno_for(GetLastError());
    return -1;
}

int replace_atomically(const std::string& from, const std::string& to) {
    try {
        const std::wstring source = windows::to_wide(from);
        const std::wstring target = windows::to_wide(to);
        // MOVEFILE_WRITE_THROUGH makes the call return only after the move has reached the disk.
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        errno = errno_for(GetLastError());
    } catch (const std::runtime_error&) {
        errno = EINVAL;  // a name that is not UTF-8
    }
    return -1;
}

}  // namespace kartello::platform
