#pragma once
// The host operation `fs.listLibrary`: the library root's summary for the page, within the file scope.
#include <nlohmann/json.hpp>

namespace kartello::host {

// Args {path}; answers {entries: [name...], folders: [{name, modifiedAtMs, cards, highest}]} where
// `highest` is the highest card number as decimal text, or null.
nlohmann::json list_library_operation(const nlohmann::json& args);

}  // namespace kartello::host
