#pragma once
// The library's scratch folder "tempscan", where scanned pages and freshly cut cards wait for their commit. It is
// emptied at start, so it must be a folder of its own: a link there would lead the emptying into whatever folder
// it names.
#include <cstddef>
#include <string>

namespace kartello::host {

inline constexpr const char* scratch_folder_name = "tempscan";

// Makes `<root>/tempscan` a real folder: a symbolic link there is removed (what it leads to is not touched) and a
// folder made in its place. True when a link was replaced. Throws std::runtime_error, also when something else
// than a folder or a link has the name (it is left as it is).
bool prepare_scratch_folder(const std::string& root);

// Removes the files directly in `<root>/tempscan` in name order, links as links, and stops at the first entry
// that cannot be removed as a file (a folder inside, which stays whole). A `tempscan` that is not a real folder
// is not entered. Answers how many went; throws std::runtime_error saying where it stopped.
std::size_t clear_scratch_folder(const std::string& root);

}  // namespace kartello::host
