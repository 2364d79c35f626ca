#pragma once
// Unpacking a verified update package: a ZIP archive that holds the setup program.
#include <string>
#include <string_view>

namespace kartello::host {

// Extracts every entry into `dir` (entries that would land outside it, absolute names and links are
// refused) and returns the setup program's path: the archive's only top-level file, or the top-level
// file whose name starts with "setup". The program is made executable. Throws UpdateError.
std::string unpack_update(std::string_view zip_bytes, const std::string& dir);

}  // namespace kartello::host
