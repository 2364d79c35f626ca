#pragma once
// Path normalisation and the file and display scopes. A path is judged only after it has been reduced
// to the place the system would actually reach, so "..", symbolic links and doubled separators cannot
// lead outside a scope.
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host_config.hpp"

namespace kartello::host {

// A refused call: the text says why.
class Refused : public std::runtime_error {
public:
    explicit Refused(const std::string& why) : std::runtime_error(why) {}
};

struct NormalizedPath {
    std::string resolved;  // every symbolic link resolved, including the last component
    std::string link;      // the parent resolved, the last component kept as named (for lstat, unlink, rename)
};

// Canonical form of an absolute path: the longest existing prefix through realpath, component by
// component, the rest lexically. Throws Refused for relative paths, NUL bytes and broken links.
NormalizedPath normalize_path(const std::string& path);

struct ScopeRoots {
    std::string document;
    std::string temp;
    std::string config;
};

// The current user's roots (normalised).
ScopeRoots current_scope_roots();

// True when an already normalised path matches one of the patterns that admit every bit of `use`.
bool path_in_scope(const std::string& normalized, const std::vector<ScopePattern>& patterns, const ScopeRoots& roots,
                   unsigned use = UseRead);

// Normalises `path` and checks both its resolved form and its link form against `patterns` for `use`. A scope
// root itself is never removed nor moved, whatever the patterns say. Returns the normalised form; throws Refused
// with `what` naming the service.
// For a write that replaces whatever has the name (a link included, never followed): only the name itself, the
// link form, must be in scope.
NormalizedPath require_name_in_scope(const std::string& path, const std::vector<ScopePattern>& patterns,
                                     const ScopeRoots& roots, const std::string& what, unsigned use);

NormalizedPath require_in_scope(const std::string& path, const std::vector<ScopePattern>& patterns,
                                const ScopeRoots& roots, const std::string& what, unsigned use = UseRead);

}  // namespace kartello::host
