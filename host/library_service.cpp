#include "host/library_service.hpp"

#include <algorithm>
#include <thread>

#include "host/card_folder.hpp"
#include "host/host_config.hpp"
#include "host/library_listing.hpp"
#include "host/path_scope.hpp"
#include "platform/file_status.hpp"
#include "platform/user_dirs.hpp"

namespace kartello::host {

namespace {

std::string path_arg(const nlohmann::json& args) {
    const auto path = args.find("path");
    if (path == args.end() || !path->is_string()) throw std::runtime_error("`path` must be a text");
    return path->get<std::string>();
}

// A linked card file is shown only when its metadata can be read within the scope, as the page would.
std::function<bool(const std::string&)> link_check(const ScopeRoots& roots) {
    return [roots](const std::string& file) {
        try {
            const auto target = require_in_scope(file, host_config().file_scope, roots, "file access");
            return platform::file_status(target.resolved, platform::Links::Follow).has_value();
        } catch (const std::exception&) {
            return false;
        }
    };
}

}  // namespace

nlohmann::json list_library_operation(const nlohmann::json& args) {
    const ScopeRoots roots = current_scope_roots();
    const NormalizedPath root = require_in_scope(path_arg(args), host_config().file_scope, roots, "file access");

    ListingOptions options;
    options.cache_file = platform::cache_dir() + "/kartello/library-listing.json";
    options.threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    options.link_usable = link_check(roots);
    const LibrarySummary summary = list_library(root.resolved, options);

    // Paths in the answer are built by the page from the path it gave, so only names travel.
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& folder : summary.folders) {
        folders.push_back(
            {{"name", folder.name},
             {"modifiedAtMs", folder.modified_ms},
             {"cards", folder.cards},
             {"highest", folder.highest.empty() ? nlohmann::json(nullptr) : nlohmann::json(folder.highest)}});
    }
    return {{"entries", summary.entries}, {"folders", std::move(folders)}};
}

nlohmann::json list_card_files_operation(const nlohmann::json& args) {
    const ScopeRoots roots = current_scope_roots();
    const NormalizedPath dir = require_in_scope(path_arg(args), host_config().file_scope, roots, "file access");
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : list_card_files(dir.resolved, link_check(roots)))
        files.push_back({{"name", file.name}, {"modifiedAtMs", file.modified_ms}, {"size", file.size}});
    return files;
}

}  // namespace kartello::host
