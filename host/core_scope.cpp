#include "host/core_scope.hpp"

#include "host/host_config.hpp"

namespace kartello::host {

void require_core_paths_in_scope(const std::string& command, const nlohmann::json& args, const ScopeRoots& roots) {
    const auto& config = host_config();
    for (const auto& row : config.core_commands) {
        if (row.command != command) continue;
        if (!args.is_object()) return;
        for (const auto& key : row.path_args) {
            const auto it = args.find(key);
            if (it == args.end() || !it->is_string()) continue;
            require_in_scope(it->get<std::string>(), config.core_scope, roots, command + " `" + key + "`",
                             UseRead | UseWriteFile);
        }
        return;
    }
    throw Refused("the command " + command + " is not open to the window");
}

}  // namespace kartello::host
