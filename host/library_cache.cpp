/*
 * Loads and saves the folder cache as one JSON document that holds a version, the library root and
 * one positional array per folder: name, device, inode, modified and changed times in ns, card
 * count and highest number. Loading gives an empty cache when the file is absent, when the version
 * or root differs, or on any parse or type error. Saving rewrites the whole document after
 * creating its folder.
 */
#include "host/library_cache.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/card_names.hpp"
#include "host/file_service.hpp"

namespace kartello::host {
namespace {

// Raised whenever the meaning of a cached entry changes, so that an older cache is ignored.
constexpr int cache_version = 2;

}  // namespace

ListingCache load_listing_cache(const std::string& file, const std::string& root) {
    ListingCache cache;
    std::ifstream in(file, std::ios::binary);
    if (!in) return cache;
    try {
        std::ostringstream text;
        text << in.rdbuf();
        const auto json = nlohmann::json::parse(text.str());
        // at() throws on a missing key, and the catch below turns that into an empty cache; a
        // cache written for another root is ignored.
        if (json.at("version") != cache_version || json.at("root") != root) return cache;
        for (const auto& item : json.at("folders")) {
            CachedFolder folder;
            folder.stamp = {item.at(1).get<std::uint64_t>(), item.at(2).get<std::uint64_t>(),
                            item.at(3).get<std::int64_t>(), item.at(4).get<std::int64_t>()};
            folder.cards = item.at(5).get<std::size_t>();
            folder.highest = item.at(6).get<std::string>();
            // Only a card number may come back as the highest: anything else would set the counter wrongly.
            if (!folder.highest.empty() && !is_card_number_digits(folder.highest)) continue;
            cache.emplace(item.at(0).get<std::string>(), std::move(folder));
        }
    } catch (const std::exception&) {
        // Cleared rather than kept partly: the entries added before the error are dropped as well.
        cache.clear();
    }
    return cache;
}

void save_listing_cache(const std::string& file, const std::string& root, const ListingCache& cache) {
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& [name, folder] : cache) {
        const auto& s = folder.stamp;
        // The positions must match the indices read in load_listing_cache; a change in meaning
        // needs cache_version raised.
        folders.push_back({name, s.device, s.inode, s.modified_ns, s.changed_ns, folder.cards, folder.highest});
    }
    const nlohmann::json json{{"version", cache_version}, {"root", root}, {"folders", std::move(folders)}};
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
    if (error) throw std::runtime_error("cannot create the folder of " + file + ": " + error.message());
    // With the replace handler, invalid UTF-8 in a name becomes U+FFFD instead of throwing; such a
    // folder's name then no longer matches on load, so it is read again.
    write_text_file(NormalizedPath{file, file}, json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace kartello::host
