#pragma once
// The library's host operations, within the file scope: the root's summary and one folder's card files.
#include <nlohmann/json.hpp>

namespace kartello::host {

// Args {path}; answers {entries: [name...], folders: [{name, modifiedAtMs, cards, highest}]} where
// `highest` is the highest card number as decimal text, or null.
nlohmann::json list_library_operation(const nlohmann::json& args);

// `fs.listCardFiles`: args {path} of one folder; answers [{name, modifiedAtMs, size}] for its card files whose
// metadata can be read, in name order.
nlohmann::json list_card_files_operation(const nlohmann::json& args);

// `library.commitCard`: args {folder, number, sides: [{side: "front"|"back", from}]}; commits one card into the
// folder under the first free card number from `number` on, all or nothing; answers {number, names}.
nlohmann::json commit_card_operation(const nlohmann::json& args);

// `library.prepareScratch` {root} -> {replacedLink}; `library.clearScratch` {root} -> how many files went.
nlohmann::json prepare_scratch_operation(const nlohmann::json& args);
nlohmann::json clear_scratch_operation(const nlohmann::json& args);

}  // namespace kartello::host
