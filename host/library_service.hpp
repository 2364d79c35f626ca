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

}  // namespace kartello::host
