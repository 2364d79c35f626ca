/*
 * Host operations that take JSON arguments, check every path against the configured file scope
 * with require_in_scope, and pass the resolved paths to the listing, card and scratch code. Each
 * operation reads the current scope roots and reports a missing or mistyped argument as
 * std::runtime_error. File names are turned into text with name_to_text before they go into the
 * answer.
 */
#include "host/library_service.hpp"

#include <algorithm>
#include <thread>

#include "host/card_commit.hpp"
#include "host/card_folder.hpp"
#include "host/card_names.hpp"
#include "host/host_config.hpp"
#include "host/library_listing.hpp"
#include "host/name_text.hpp"
#include "host/path_scope.hpp"
#include "host/scratch_folder.hpp"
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
    // The roots are captured by value, so the check stays usable while list_library or
    // list_card_files calls it. A target outside the scope and metadata that cannot be read both
    // give false.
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
    // The root must lie in the file scope, and only its resolved path is listed.
    const NormalizedPath root = require_in_scope(path_arg(args), host_config().file_scope, roots, "file access");

    ListingOptions options;
    options.cache_file = platform::cache_dir() + "/kartello/library-listing.json";
    // hardware_concurrency may report 0. The bounds turn that into 1 thread, and they turn, for
    // example, 16 cores into 8.
    options.threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    options.link_usable = link_check(roots);
    // This throws when the root cannot be listed, which rejects the whole operation.
    const LibrarySummary summary = list_library(root.resolved, options);

    // Paths in the answer are built by the page from the path it gave, so only names travel.
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& folder : summary.folders) {
        // A folder whose names carry no card number gets null for highest instead of an empty
        // text.
        folders.push_back(
            {{"name", name_to_text(folder.name)},
             {"modifiedAtMs", folder.modified_ms},
             {"cards", folder.cards},
             {"highest", folder.highest.empty() ? nlohmann::json(nullptr) : nlohmann::json(folder.highest)}});
    }
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& entry : summary.entries) entries.push_back(name_to_text(entry));
    return {{"entries", std::move(entries)}, {"folders", std::move(folders)}};
}

nlohmann::json list_card_files_operation(const nlohmann::json& args) {
    const ScopeRoots roots = current_scope_roots();
    const NormalizedPath dir = require_in_scope(path_arg(args), host_config().file_scope, roots, "file access");
    nlohmann::json files = nlohmann::json::array();
    // Card files come with the same link check, so a linked card counts only if its target's
    // metadata can be read within the scope.
    for (const auto& file : list_card_files(dir.resolved, link_check(roots)))
        files.push_back({{"name", name_to_text(file.name)}, {"modifiedAtMs", file.modified_ms}, {"size", file.size}});
    return files;
}

nlohmann::json commit_card_operation(const nlohmann::json& args) {
    const ScopeRoots roots = current_scope_roots();
    const auto& scope = host_config().file_scope;
    const auto folder_arg = args.find("folder");
    if (folder_arg == args.end() || !folder_arg->is_string()) throw std::runtime_error("`folder` must be a text");
    // The folder is checked for writing, while the side sources below are checked only for access.
    const NormalizedPath folder =
        require_in_scope(folder_arg->get<std::string>(), scope, roots, "file access", UseWriteFile);
    const auto number = args.find("number");
    // is_number_unsigned rejects negatives, fractions and non-numbers, and the value is bounded by
    // card_number_max before it is read as 32 bits.
    if (number == args.end() || !number->is_number_unsigned() || number->get<std::uint64_t>() > card_number_max)
        throw std::runtime_error("`number` must be a card number");
    const auto sides_arg = args.find("sides");
    if (sides_arg == args.end() || !sides_arg->is_array()) throw std::runtime_error("`sides` must be a list");
    std::vector<CardSideSource> sides;
    for (const auto& item : *sides_arg) {
        // Each side needs a string side and a string from. One bad item rejects the whole list
        // before anything is committed.
        if (!item.is_object() || !item.contains("side") || !item["side"].is_string() || !item.contains("from") ||
            !item["from"].is_string())
            throw std::runtime_error("each side must be {side, from}");
        sides.push_back({item["side"].get<std::string>(),
                         require_in_scope(item["from"].get<std::string>(), scope, roots, "file access").resolved});
    }
    const CommittedCard card = commit_card(folder.resolved, number->get<std::uint32_t>(), sides);
    return {{"number", card.number}, {"names", card.names}};
}

namespace {

// The library root, checked like every path; the scratch folder inside it is then handled without following
// a link at its name.
std::string scratch_root(const nlohmann::json& args) {
    const auto root = args.find("root");
    if (root == args.end() || !root->is_string()) throw std::runtime_error("`root` must be a text");
    // The root is checked for removing and for creating a directory, which are the uses the
    // scratch operations need inside it.
    const NormalizedPath path = require_in_scope(root->get<std::string>(), host_config().file_scope,
                                                 current_scope_roots(), "file access", UseRemove | UseCreateDir);
    return path.resolved;
}

}  // namespace

nlohmann::json prepare_scratch_operation(const nlohmann::json& args) {
    return {{"replacedLink", prepare_scratch_folder(scratch_root(args))}};
}

nlohmann::json clear_scratch_operation(const nlohmann::json& args) { return clear_scratch_folder(scratch_root(args)); }

}  // namespace kartello::host
