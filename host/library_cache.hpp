#pragma once
// What the library listing learnt about each folder, kept between runs so that an unchanged folder is not
// read again. It only saves time: a missing, damaged or foreign cache is an empty one.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace kartello::host {

// A folder is unchanged while these are: any entry added, removed or renamed moves its change time.
struct FolderStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FolderStamp&) const = default;
};

struct CachedFolder {
    FolderStamp stamp;
    std::size_t cards = 0;
    std::string highest;  // card number digits, empty when none
    bool operator==(const CachedFolder&) const = default;
};

// By folder name, for one library root.
using ListingCache = std::unordered_map<std::string, CachedFolder>;

ListingCache load_listing_cache(const std::string& file, const std::string& root);
// Replaces the file whole (safe write), creating its folder; throws std::runtime_error when it cannot.
void save_listing_cache(const std::string& file, const std::string& root, const ListingCache& cache);

}  // namespace kartello::host
