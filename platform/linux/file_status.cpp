/*
 * Reads file metadata through statx, relative to a folder descriptor or to the current folder, and
 * turns it into FileStatus: kind, size, the four times, permission bits, device and inode.
 */
#include "platform/file_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/linux/status_at.hpp"

namespace kartello::platform {

namespace {

FileTime time_of(const struct statx_timestamp& time) { return {static_cast<std::int64_t>(time.tv_sec), time.tv_nsec}; }

FileKind kind_of(unsigned mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISLNK(mode)) return FileKind::Link;
    return FileKind::Other;
}

}  // namespace

std::optional<FileStatus> status_at(int dir_fd, const char* name, Links links) {
    struct statx info;
    // Links::Follow reports on a link's target; otherwise the link itself is described.
    const int flags = links == Links::Follow ? 0 : AT_SYMLINK_NOFOLLOW;
    // STATX_BTIME is only a request: stx_mask tells whether the file system returned a birth time,
    // and created keeps its default when it did not.
    if (::statx(dir_fd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return std::nullopt;
    FileStatus status;
    status.kind = kind_of(info.stx_mode);
    status.size = info.stx_size;
    status.accessed = time_of(info.stx_atime);
    status.modified = time_of(info.stx_mtime);
    status.changed = time_of(info.stx_ctime);
    if (info.stx_mask & STATX_BTIME) status.created = time_of(info.stx_btime);
    status.permissions = info.stx_mode & 07777;
    // statx splits the device number into major and minor; makedev joins them again into one
    // number, as st_dev holds it.
    status.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    status.inode = info.stx_ino;
    return status;
}

std::optional<FileStatus> file_status(const std::string& path, Links links) {
    return status_at(AT_FDCWD, path.c_str(), links);
}

}  // namespace kartello::platform
