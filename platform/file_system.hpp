#pragma once
// Single changes to the file system, and the resolution of a path, named by path. Each answers false (or nothing)
// when the system refuses, and errno then says why, for the caller's own message.
#include <optional>
#include <string>

namespace kartello::platform {

// Creates the folder `path` (its parent must exist), with the permissions the user's mask leaves.
bool create_folder(const std::string& path);

// Removes the name `path` of anything but a folder; a symbolic link itself is removed, not what it leads to.
bool remove_file(const std::string& path);

// Removes the folder `path` when it is empty.
bool remove_empty_folder(const std::string& path);

// Gives `from` the name `to`, replacing what `to` names (a folder only by an empty folder). Links are not followed.
bool rename_path(const std::string& from, const std::string& to);

// Gives `from` the name `to` only when `to` names nothing yet (errno EEXIST otherwise), in one step where the file
// system allows it. Links are not followed.
bool rename_no_replace(const std::string& from, const std::string& to);

// Sets the permission bits (07777) of `path`, following links.
bool set_permissions(const std::string& path, unsigned permissions);

// The absolute path `path` leads to, with every link, "." and ".." resolved; nothing when a part is missing.
std::optional<std::string> real_path(const std::string& path);

}  // namespace kartello::platform
