#include "host/library_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "host/card_names.hpp"
#include "host/library_cache.hpp"
#include "platform/safe_write.hpp"

namespace kartello::host {
namespace {

constexpr std::string_view scratch_folder = "tempscan";
// File times are set from a coarse clock: a folder changed this close to the listing could change again
// without its times moving, so it is read again next time instead of being trusted from the cache.
constexpr std::int64_t settled_after_ns = 2'000'000'000;

std::int64_t ns_of(const struct statx_timestamp& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::uint64_t ms_of(const struct statx_timestamp& time) {
    if (time.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

std::int64_t now_ns() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct FolderRead {
    std::size_t cards = 0;
    std::string highest;
    bool cacheable = true;
};

FolderRead read_folder(int root_fd, const std::string& root, const std::string& name, const ListingOptions& options) {
    FolderRead read;
    const int fd = openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        // Listed as empty; opening it shows the system's reason.
        if (fd >= 0) close(fd);
        std::cerr << "cannot list " << root << "/" << name << ": " << std::strerror(errno) << "\n";
        read.cacheable = false;
        return read;
    }
    std::vector<std::string> sides;
    bool temporaries = false;
    while (const dirent* entry = readdir(dir)) {
        const char* file = entry->d_name;
        if (std::strcmp(file, ".") == 0 || std::strcmp(file, "..") == 0) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info;
            if (fstatat(fd, file, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        if (platform::is_own_temporary_name(file)) {
            temporaries = true;
            continue;
        }
        if (type == DT_DIR || !is_card_file_name(file)) continue;
        if (type == DT_LNK) {
            // Whether a link can be shown may change without the folder changing.
            read.cacheable = false;
            if (!options.link_usable(root + "/" + name + "/" + file)) continue;
        }
        sides.emplace_back(file);
    }
    closedir(dir);
    // Left by writes that were cut short: removed now that the folder is read anyway. One still being written
    // stays, and the folder is read again next time.
    if (temporaries) {
        platform::remove_stale_temporaries(root + "/" + name);
        read.cacheable = false;
    }
    std::sort(sides.begin(), sides.end());
    for (const auto& side : sides)
        if (std::string digits = card_number_digits(side); number_greater(digits, read.highest)) read.highest = digits;
    read.cards = count_cards(sides);
    return read;
}

std::vector<std::string> root_names(int root_fd, const std::string& root) {
    const int fd = dup(root_fd);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        const int error = errno;
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot list " + root + ": " + std::strerror(error));
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The page can neither show nor address a name that is not UTF-8 text.
        if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) continue;
        names.emplace_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

LibrarySummary list_library(const std::string& root, const ListingOptions& options) {
    const std::int64_t started = options.clock_ns ? options.clock_ns() : now_ns();
    const int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) throw std::runtime_error("cannot list " + root + ": " + std::strerror(errno));
    LibrarySummary summary;
    std::vector<FolderStamp> stamps;
    try {
        summary.entries = root_names(root_fd, root);
    } catch (...) {
        close(root_fd);
        throw;
    }
    for (const auto& name : summary.entries) {
        struct statx info;
        if (name == scratch_folder) continue;
        if (statx(root_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0) continue;
        if (!S_ISDIR(info.stx_mode)) continue;
        summary.folders.push_back({name, ms_of(info.stx_mtime), 0, ""});
        stamps.push_back({makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, ns_of(info.stx_mtime),
                          ns_of(info.stx_ctime)});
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
            renewed.insert(*hit);
        } else {
            to_read.push_back(i);
        }
    }

    std::vector<FolderRead> reads(to_read.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k = next++; k < to_read.size(); k = next++)
            reads[k] = read_folder(root_fd, root, summary.folders[to_read[k]].name, options);
    };
    const std::size_t helpers = std::min<std::size_t>(std::max(1u, options.threads), to_read.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < helpers; ++t) threads.emplace_back(work);
    work();
    for (auto& thread : threads) thread.join();
    close(root_fd);

    for (std::size_t k = 0; k < to_read.size(); ++k) {
        auto& folder = summary.folders[to_read[k]];
        const auto& stamp = stamps[to_read[k]];
        folder.cards = reads[k].cards;
        folder.highest = reads[k].highest;
        const bool settled = std::max(stamp.changed_ns, stamp.modified_ns) < started - settled_after_ns;
        if (reads[k].cacheable && settled) renewed[folder.name] = {stamp, folder.cards, folder.highest};
    }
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
