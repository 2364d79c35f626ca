#pragma once
// Making a private copy of a file that others may still change: in a folder only the running user may write, read
// through no link, and a program run on it and waited for.
#include <string>
#include <vector>

namespace kartello::platform {

// Creates `folder` (0700) when missing and requires it to be a real folder of the running user that nobody else
// may write; throws std::runtime_error otherwise.
void require_private_folder(const std::string& folder);

// A new folder (0700) inside `parent`, named `prefix` and six random letters; throws std::runtime_error.
std::string make_private_folder(const std::string& parent, const std::string& prefix);

// Copies the plain file `from` (a link there is refused) to the new file `to` (0600, never over an existing name
// nor through a link); throws std::runtime_error.
void copy_plain_file(const std::string& from, const std::string& to);

// Runs `argv[0]` (an absolute path, no search) with `argv` and waits for it: its exit status, or 128 and the signal
// that ended it. Throws std::runtime_error when it cannot be started.
int run_and_wait(const std::vector<std::string>& argv);

}  // namespace kartello::platform
