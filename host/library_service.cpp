#include "host/library_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "host/host_config.hpp"
#include "host/library_listing.hpp"
#include "host/path_scope.hpp"
#include "platform/user_dirs.hpp"

namespace kartello::host {

nlohmann::json list_library_operation(const nlohmann::json& args) {
    const auto path = args.find("path");
    if (path == args.end() || !path->is_string()) throw std::runtime_error("`path` must be a text");
    const ScopeRoots roots = current_scope_roots();
    const auto& scope = host_config().file_scope;
    const NormalizedPath root = require_in_scope(path->get<std::string>(), scope, roots, "file access");

    ListingOptions options;
    options.cache_file = platform::cache_dir() + "/kartello/library-listing.json";
    options.threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    // A linked card file is shown only when its metadata can be read within the scope, as the page would.
    options.link_usable = [&](const std::string& file) {
        try {
            struct stat info;
            return stat(require_in_scope(file, scope, roots, "file access").resolved.c_str(), &info) == 0;
        } catch (const std::exception&) {
            return false;
        }
    };
    const LibrarySummary summary = list_library(root.resolved, options);

    // Paths in the answer are built by the page from the path it gave, so only names travel.
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& folder : summary.folders) {
        folders.push_back({{"name", folder.name},
                           {"modifiedAtMs", folder.modified_ms},
                           {"cards", folder.cards},
                           {"highest", folder.highest.empty() ? nlohmann::json(nullptr) : nlohmann::json(folder.highest)}});
    }
    return {{"entries", summary.entries}, {"folders", std::move(folders)}};
}

}  // namespace kartello::host
