#pragma once
// What the file system records about a file: its kind, size, times and permissions.
#include <cstdint>
#include <optional>
#include <string>

namespace kartello::platform {

enum class FileKind { Regular, Directory, Link, Other };

// Whether a symbolic link as the last name is followed to what it leads to, or examined itself.
enum class Links { Follow, NotFollowed };

struct FileTime {
    std::int64_t seconds = 0;  // since 1970-01-01 UTC
    std::uint32_t nanoseconds = 0;

    // Milliseconds since 1970; a time before it counts as 0.
    std::uint64_t ms() const {
        return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds) * 1000 + nanoseconds / 1'000'000;
    }
    std::int64_t ns() const { return seconds * 1'000'000'000 + nanoseconds; }
};

struct FileStatus {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    FileTime accessed;
    FileTime modified;
    FileTime changed;                 // the last change of the file's record (owner, permissions, links)
    std::optional<FileTime> created;  // only where the file system records it
    std::uint32_t permissions = 0;    // the nine rwx bits with set-id and sticky bits (07777)
    std::uint64_t device = 0;         // with `inode`, who the file is
    std::uint64_t inode = 0;
};

// The status of `path`, or nothing when the system cannot give it; errno then says why.
std::optional<FileStatus> file_status(const std::string& path, Links links);

}  // namespace kartello::platform
