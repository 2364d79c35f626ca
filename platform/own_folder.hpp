#pragma once
// A folder of the program's own that it empties: never reached through a link, so emptying it can never lead into
// another folder.
#include <cstddef>
#include <string>

namespace kartello::platform {

// Makes `path` a real folder: a symbolic link there is removed (what it leads to is not touched) and a folder made
// in its place. True when a link was replaced. Throws std::runtime_error, also when something other than a folder
// or a link has the name (it is left as it is).
bool make_real_folder(const std::string& path);

// Removes the files directly in `folder` in name order, links as links, stopping at the first entry that cannot
// be removed as a file (a folder inside stays whole). A `folder` that is a link is not entered. Answers how many
// went; throws std::runtime_error saying where it stopped.
std::size_t remove_files_in(const std::string& folder);

}  // namespace kartello::platform
