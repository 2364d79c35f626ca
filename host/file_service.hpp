#pragma once
// The file service and the file-metadata service. Every operation takes paths that have already passed
// the file scope; these functions do the work and throw std::runtime_error with the system's text.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/path_scope.hpp"

namespace kartello::host {

nlohmann::json read_dir(const std::string& shown_path, const NormalizedPath& dir, bool recursive);
std::string read_text_file(const NormalizedPath& path);
std::string read_file_base64(const NormalizedPath& path);
// Replaces the file whole through the safe write, so a reader never sees half a file; a replaced file keeps its
// permissions, one the user may not write is refused.
void write_text_file(const NormalizedPath& path, const std::string& contents);
void create_dir(const NormalizedPath& path, bool recursive);
void remove_file(const NormalizedPath& path);
void remove_dir(const NormalizedPath& path, bool recursive);
void rename_path(const NormalizedPath& from, const NormalizedPath& to);
void copy_file(const NormalizedPath& from, const NormalizedPath& to);
bool path_exists(const NormalizedPath& path);

// The `metadata` record: times in ms since 1970, the kind, size, read-only flag; fileAttributes 0 here.
nlohmann::json file_metadata(const NormalizedPath& path);

}  // namespace kartello::host
