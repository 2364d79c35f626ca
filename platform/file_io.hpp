#pragma once
// The few file operations whose form differs between systems, for code that works on descriptors.
#include <fcntl.h>

#include <string>

namespace kartello::platform {

// Added to the flags of every ::open: the bytes exactly as stored (on Windows the C library would otherwise turn
// "\r\n" into "\n" on reading, "\n" into "\r\n" on writing, and stop at a Ctrl-Z byte), and the descriptor is not
// inherited by a child started meanwhile.
#ifdef _WIN32
inline constexpr int open_flags = O_BINARY | O_NOINHERIT;
#else
inline constexpr int open_flags = O_CLOEXEC;
#endif

// Gives the open file `fd` the permissions of the regular file at `path`, when there is one (Windows files have
// no permission bits: nothing to do). 0, or -1 with errno set.
int keep_permissions(const std::string& path, int fd);

// Writes the file's data through to the disk (fsync; FlushFileBuffers). 0, or -1 with errno set.
int flush_to_disk(int fd);

// Puts the file `from` in the place of `to` in one step, replacing it when it exists (rename; on Windows, where
// rename refuses an existing target, MoveFileExW with replace and write-through). 0, or -1 with errno set.
int replace_atomically(const std::string& from, const std::string& to);

}  // namespace kartello::platform
