/*
 * Checks the path arguments of core commands against the core scope, using the host
 * configuration's command rows. The mutable variant then rewrites those same arguments from their
 * text form to their real name bytes. The rewrite runs only after the const check has passed, so a
 * refused call leaves the arguments as they were.
 */
#include "host/core_scope.hpp"

#include <utility>

#include "host/host_config.hpp"
#include "host/name_text.hpp"

namespace kartello::host {

void require_core_paths_in_scope(const std::string& command, const nlohmann::json& args, const ScopeRoots& roots) {
    const auto& config = host_config();
    for (const auto& row : config.core_commands) {
        if (row.command != command) continue;
        // Arguments that are not an object carry no paths to check, so the command passes here and
        // is left for the dispatcher to reject.
        if (!args.is_object()) return;
        for (const auto& key : row.path_args) {
            const auto it = args.find(key);
            if (it == args.end() || !it->is_string()) continue;
            require_in_scope(it->get<std::string>(), config.core_scope, roots, command + " `" + key + "`",
                             UseRead | UseWriteFile);
        }
        // The first row naming the command decides; a command with no row falls through to the
        // refusal below.
        return;
    }
    throw Refused("the command " + command + " is not open to the window");
}

void require_core_paths_in_scope(const std::string& command, nlohmann::json& args, const ScopeRoots& roots) {
    // std::as_const picks the checking overload, so the check throws before any argument is
    // rewritten.
    require_core_paths_in_scope(command, std::as_const(args), roots);
    for (const auto& row : host_config().core_commands) {
        if (row.command != command || !args.is_object()) continue;
        for (const auto& key : row.path_args)
            if (const auto it = args.find(key); it != args.end() && it->is_string())
                *it = text_to_name(it->get<std::string>());
    }
}

}  // namespace kartello::host
