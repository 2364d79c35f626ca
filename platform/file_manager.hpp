#pragma once
// Showing a file or folder in the desktop's file manager.
#include <string>
#include <string_view>
#include <vector>

namespace kartello::platform {

// A Windows command line: the program name in double quotes, then each argument after one space.
// An argument is quoted only when it holds a space or a tab or is empty; inside an argument a double
// quote is escaped with a backslash (and the backslashes before it doubled), as the C runtime reads it
// back, so a path can never split into further arguments.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// The command line that asks the Windows file manager to show `path` selected.
std::string explorer_select_command_line(const std::string& path);

// Opens the desktop's file manager with `path` shown, without waiting for it. On Linux through the
// org.freedesktop.FileManager1 D-Bus service when the session offers one, else `xdg-open` on the
// containing folder; on Windows Explorer with `path` selected. Throws std::runtime_error with the
// system's text when nothing could be started.
void show_item_in_file_manager(const std::string& path);

}  // namespace kartello::platform
