/*
 * Thin POSIX wrappers for writing a file in place of another: copied permission bits, a flush to
 * disk and a replacing rename.
 */
#include "platform/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace kartello::platform {

int keep_permissions(const std::string& path, int fd) {
    struct stat existing {};
    // A missing path or a non-regular file is no error: 0 leaves the descriptor's mode as it was.
    if (::stat(path.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return 0;
    return ::fchmod(fd, existing.st_mode & 07777);
}

int flush_to_disk(int fd) { return ::fsync(fd); }

int replace_atomically(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()); }

}  // namespace kartello::platform
