/*
 * Folder owns an open directory descriptor wrapped in a DIR stream, lists its entries and reads
 * their status relative to that descriptor. Every constructor funnels into the one taking a
 * descriptor, which closes it and throws FileError when it is invalid or cannot become a stream. A
 * child folder is opened through its parent's descriptor and never through a link.
 */
#include "platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/status_at.hpp"

namespace kartello::platform {

struct Folder::Listing {
    DIR* dir;
};

namespace {

std::optional<FileKind> kind_of(unsigned char type) {
    switch (type) {
        case DT_UNKNOWN: return std::nullopt;
        case DT_REG: return FileKind::Regular;
        case DT_DIR: return FileKind::Directory;
        case DT_LNK: return FileKind::Link;
        default: return FileKind::Other;
    }
}

}  // namespace

Folder::Folder(int fd) : fd_(fd) {
    // A failed open arrives as a negative descriptor with its reason still in errno, which is
    // captured before close can change it.
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        throw FileError(error);
    }
    listing_ = std::make_unique<Listing>(Listing{dir});
}

Folder::Folder(const std::string& path) : Folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

Folder::Folder(const Folder& parent, const std::string& name)
    : Folder(::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}

// After fdopendir the stream owns the descriptor, so closedir also closes fd_.
Folder::~Folder() { ::closedir(listing_->dir); }

std::vector<FolderEntry> Folder::entries() {
    // A second listing rewinds the stream, so each call returns the whole folder from its start.
    if (listed_) ::rewinddir(listing_->dir);
    listed_ = true;
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(listing_->dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // DT_UNKNOWN gives an empty kind, since some file systems do not report types; status can
        // then tell the kind.
        entries.push_back({name, kind_of(entry->d_type)});
    }
    return entries;
}

std::optional<FileStatus> Folder::status(const std::string& name, Links links) const {
    return status_at(fd_, name.c_str(), links);
}

}  // namespace kartello::platform
