#pragma once
// One library folder's card files with their time and size, read in one pass over the folder: what the page
// needs to show its cards. A file whose metadata cannot be read is left out.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kartello::host {

struct CardFile {
    std::string name;
    std::uint64_t modified_ms = 0;
    std::uint64_t size = 0;
};

// Card files directly in `dir` (sub-folders are not card files; links are followed when `link_usable` allows
// them), in name order. Throws std::runtime_error when the folder cannot be listed.
std::vector<CardFile> list_card_files(const std::string& dir,
                                      const std::function<bool(const std::string&)>& link_usable);

}  // namespace kartello::host
