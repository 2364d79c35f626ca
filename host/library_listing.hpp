#pragma once
// The library root at a glance: its entries, and for each library folder its time, how many cards its
// file names make and the highest card number among them. Reads names only, never a card file's metadata,
// many folders at once, and keeps what it learnt in a cache so that unchanged folders are not read again.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kartello::host {

struct FolderSummary {
    std::string name;
    std::uint64_t modified_ms = 0;  // the directory's modification time
    std::size_t cards = 0;
    std::string highest;  // card number digits without leading zeros; empty when no name carries one
};

struct LibrarySummary {
    std::vector<std::string> entries;    // every name directly in the root, in name order
    std::vector<FolderSummary> folders;  // directories (not links), without the scratch folder, in name order
};

struct ListingOptions {
    std::string cache_file;  // empty: no cache
    // Whether a card file that is a symbolic link can be shown (its target exists and may be displayed).
    std::function<bool(const std::string& path)> link_usable = [](const std::string&) { return true; };
    unsigned threads = 8;
    // The wall clock in nanoseconds since 1970; empty: the system's.
    std::function<std::int64_t()> clock_ns;
};

// Throws std::runtime_error when the root itself cannot be listed.
LibrarySummary list_library(const std::string& root, const ListingOptions& options);

}  // namespace kartello::host
