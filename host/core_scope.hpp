#pragma once
// The window's calls of core commands reach only the folders of the core scope: every path argument of a
// command, as listed in its row of the host configuration, is judged before the command is queued. The
// command-line tool calls the dispatcher directly and is not held here.
#include <string>

#include <nlohmann/json.hpp>

#include "host/path_scope.hpp"

namespace kartello::host {

// Throws Refused when a path argument lies outside the core scope, or when the command has no row (a command
// added to the core without one stays closed to the window). Arguments that are missing or not texts are left
// for the dispatcher, so the page sees its usual rejection text.
void require_core_paths_in_scope(const std::string& command, const nlohmann::json& args, const ScopeRoots& roots);
// The same, and path arguments given in the text form of a name that is not UTF-8 become its real bytes.
void require_core_paths_in_scope(const std::string& command, nlohmann::json& args, const ScopeRoots& roots);

}  // namespace kartello::host
