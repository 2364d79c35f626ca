#pragma once
// The user's folders and this program's own location, as the desktop defines them.
#include <string>

namespace kartello::platform {

// The documents folder (XDG "DOCUMENTS", falling back to ~/Documents; on Windows the known folder
// Documents); no trailing separator.
std::string documents_dir();
// The per-user configuration folder ($XDG_CONFIG_HOME or ~/.config; on Windows the roaming AppData).
std::string config_dir();
// Creates the configuration folder with any missing parents, private to the user (0700) as the desktop's
// base-directory rules ask of a program that writes there first. Throws std::runtime_error with the system's text.
void create_config_dir();
// The temporary folder ($TMPDIR or /tmp; on Windows GetTempPathW).
std::string temp_dir();
// The running executable's absolute path and its folder.
std::string executable_path();
std::string executable_dir();

}  // namespace kartello::platform
