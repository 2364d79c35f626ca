#pragma once
#include <string>

namespace kartello::core {

// Opens the desktop's file manager with `path` shown and returns at once; never waits for it.
// Throws CommandError with the system's text when no file manager could be started.
void show_in_folder(const std::string& path);

}  // namespace kartello::core
