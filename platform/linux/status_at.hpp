#pragma once
// The status of a name inside an open folder, shared by the Linux sources that look names up that way.
#include <optional>

#include "platform/file_status.hpp"

namespace kartello::platform {

// `name` relative to the folder open as `dir_fd` (AT_FDCWD: the working folder); errno says why when empty.
std::optional<FileStatus> status_at(int dir_fd, const char* name, Links links);

}  // namespace kartello::platform
