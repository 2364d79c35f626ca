/*
 * Counts the cards in each subfolder of a library root and finds the highest card number in each,
 * reusing cached results for folders whose stamp has not changed. list_library stats the root's
 * entries, matches them against the cache, reads the remaining folders in parallel with
 * read_folder, then merges the results. It saves the cache only if the cache changed. A folder's
 * result is not cached if it could not be opened, holds links or temporaries, or changed within
 * two seconds of the start, so it is read again next time.
 */
#include "host/library_listing.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "facts/facts.hpp"
#include "host/card_names.hpp"
#include "host/library_cache.hpp"
#include "platform/folder.hpp"
#include "platform/safe_write.hpp"

namespace kartello::host {
namespace {

constexpr std::string_view scratch_folder = facts::kScratchFolderName;
// File times are set from a coarse clock: a folder changed this close to the listing could change again
// without its times moving, so it is read again next time instead of being trusted from the cache.
constexpr std::int64_t settled_after_ns = 2'000'000'000;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// cacheable is cleared when the result depends on more than the folder's stamp.
struct FolderRead {
    std::size_t cards = 0;
    std::string highest;
    bool cacheable = true;
};

FolderRead read_folder(const platform::Folder& root_folder, const std::string& root, const std::string& name,
                       const ListingOptions& options) {
    FolderRead read;
    std::unique_ptr<platform::Folder> folder;
    try {
        folder = std::make_unique<platform::Folder>(root_folder, name);
    } catch (const platform::FileError& error) {
        // Listed as empty; opening it shows the system's reason.
        std::cerr << "cannot list " << root << "/" << name << ": " << error.what() << "\n";
        read.cacheable = false;
        return read;
    }
    std::vector<std::string> sides;
    bool temporaries = false;
    for (auto& entry : folder->entries()) {
        const std::string& file = entry.name;
        // The kind can be missing from the listing; lstat-style status then decides, and an entry
        // that vanished in between is skipped.
        if (!entry.kind) {
            const auto status = folder->status(file, platform::Links::NotFollowed);
            if (!status) continue;
            entry.kind = status->kind;
        }
        if (platform::is_own_temporary_name(file)) {
            temporaries = true;
            continue;
        }
        if (entry.kind == platform::FileKind::Directory || !is_card_file_name(file)) continue;
        if (entry.kind == platform::FileKind::Link) {
            // Whether a link can be shown may change without the folder changing.
            read.cacheable = false;
            if (!options.link_usable(root + "/" + name + "/" + file)) continue;
        }
        sides.push_back(std::move(entry.name));
    }
    // Left by writes that were cut short: removed now that the folder is read anyway. One still being written
    // stays, and the folder is read again next time.
    if (temporaries) {
        platform::remove_stale_temporaries(root + "/" + name);
        read.cacheable = false;
    }
    // count_cards receives the card files in name order, whatever order the directory gave.
    std::sort(sides.begin(), sides.end());
    for (const auto& side : sides) {
        std::string digits = card_number_digits(side);
        if (digits.size() > card_number_max_digits) {
            // A phone photo's timestamp, say: counting it would push every later card past eight digits.
            std::cerr << root << "/" << name << "/" << side << ": its number has more digits than a card number's "
                      << card_number_max_digits << "; it does not move the card counter\n";
            continue;
        }
        if (number_greater(digits, read.highest)) read.highest = std::move(digits);
    }
    read.cards = count_cards(sides);
    return read;
}

// Keeps every entry name, files included, for summary.entries; list_library picks out the
// directories itself.
std::vector<std::string> root_names(platform::Folder& root_folder) {
    std::vector<std::string> names;
    for (auto& entry : root_folder.entries()) names.push_back(std::move(entry.name));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

LibrarySummary list_library(const std::string& root, const ListingOptions& options) {
    // options.clock_ns, when set, replaces the system clock.
    const std::int64_t started = options.clock_ns ? options.clock_ns() : now_ns();
    std::unique_ptr<platform::Folder> root_folder;
    try {
        root_folder = std::make_unique<platform::Folder>(root);
    } catch (const platform::FileError& error) {
        throw std::runtime_error("cannot list " + root + ": " + error.what());
    }
    LibrarySummary summary;
    std::vector<FolderStamp> stamps;
    summary.entries = root_names(*root_folder);
    for (const auto& name : summary.entries) {
        if (name == scratch_folder) continue;
        const auto status = root_folder->status(name, platform::Links::NotFollowed);
        if (!status || status->kind != platform::FileKind::Directory) continue;
        // cards and highest start empty and are filled either from the cache or from a read below.
        summary.folders.push_back({name, status->modified.ms(), 0, ""});
        // stamps runs parallel to summary.folders: index i names the same folder in both.
        stamps.push_back({status->device, status->inode, status->modified.ns(), status->changed.ns()});
    }

    const ListingCache cached =
        options.cache_file.empty() ? ListingCache{} : load_listing_cache(options.cache_file, root);
    ListingCache renewed;
    std::vector<std::size_t> to_read;
    for (std::size_t i = 0; i < summary.folders.size(); ++i) {
        auto& folder = summary.folders[i];
        const auto hit = cached.find(folder.name);
        if (hit != cached.end() && hit->second.stamp == stamps[i]) {
            folder.cards = hit->second.cards;
            folder.highest = hit->second.highest;
            // Only matched entries are copied, so folders that left the root drop out of the saved
            // cache.
            renewed.insert(*hit);
        } else {
            to_read.push_back(i);
        }
    }

    std::vector<FolderRead> reads(to_read.size());
    // Each thread takes the next index by atomic post-increment, so each folder is read by exactly
    // one thread into its own reads slot, and no lock is needed.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k = next++; k < to_read.size(); k = next++)
            reads[k] = read_folder(*root_folder, root, summary.folders[to_read[k]].name, options);
    };
    // The calling thread counts as one helper. Example: with 8 threads and 3 folders to read, two
    // extra threads start; with nothing to read no threads start, and work() returns at once.
    const std::size_t helpers = std::min<std::size_t>(std::max(1u, options.threads), to_read.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < helpers; ++t) threads.emplace_back(work);
    work();
    for (auto& thread : threads) thread.join();
    // Released only after every thread has joined, since read_folder opens subfolders relative to
    // it.
    root_folder.reset();

    for (std::size_t k = 0; k < to_read.size(); ++k) {
        auto& folder = summary.folders[to_read[k]];
        const auto& stamp = stamps[to_read[k]];
        folder.cards = reads[k].cards;
        folder.highest = reads[k].highest;
        // Example: if the listing started at 100 s and the folder changed at 99 s, then 99 < 98 is
        // false, so the fresh count is used but not cached.
        const bool settled = std::max(stamp.changed_ns, stamp.modified_ns) < started - settled_after_ns;
        if (reads[k].cacheable && settled) renewed[folder.name] = {stamp, folder.cards, folder.highest};
    }
    // Comparing first avoids rewriting an unchanged cache; a failed save is only logged because
    // the cache only saves time.
    if (!options.cache_file.empty() && renewed != cached) {
        try {
            save_listing_cache(options.cache_file, root, renewed);
        } catch (const std::exception& error) {
            std::cerr << "the library listing cache was not kept: " << error.what() << "\n";
        }
    }
    return summary;
}

}  // namespace kartello::host
