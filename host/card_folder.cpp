#include "host/card_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/card_names.hpp"

namespace kartello::host {
namespace {

std::uint64_t ms_of(const struct statx_timestamp& time) {
    if (time.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

}  // namespace

std::vector<CardFile> list_card_files(const std::string& dir,
                                      const std::function<bool(const std::string&)>& link_usable) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
    if (!listing) {
        const int error = errno;
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot list " + dir + ": " + std::strerror(error));
    }
    std::vector<CardFile> files;
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        // The page can neither show nor address a name that is not UTF-8 text.
        if (!is_card_file_name(name) || !g_utf8_validate(name, -1, nullptr)) continue;
        struct statx info;
        if (statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_SIZE, &info) != 0) continue;
        if (S_ISDIR(info.stx_mode)) continue;
        if (S_ISLNK(info.stx_mode)) {
            // Shown as what it leads to, when that may be shown at all.
            if (!link_usable(dir + "/" + name) || statx(fd, name, 0, STATX_MTIME | STATX_SIZE, &info) != 0) continue;
        }
        files.push_back({name, ms_of(info.stx_mtime), static_cast<std::uint64_t>(info.stx_size)});
    }
    closedir(listing);
    std::sort(files.begin(), files.end(), [](const CardFile& a, const CardFile& b) { return a.name < b.name; });
    return files;
}

}  // namespace kartello::host
