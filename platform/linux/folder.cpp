#include "platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/status_at.hpp"

namespace kartello::platform {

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

Folder::Folder(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) throw FileError(errno);
}

Folder::Folder(const Folder& parent, const std::string& name)
    : fd_(::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (fd_ < 0) throw FileError(errno);
}

Folder::~Folder() { ::close(fd_); }

std::vector<FolderEntry> Folder::entries() const {
    // Read through a copy of the descriptor (closedir closes the one it reads), which shares the reading position:
    // rewound, so the folder can be listed again.
    const int fd = ::dup(fd_);
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!listing) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        throw FileError(error);
    }
    ::rewinddir(listing);
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        entries.push_back({name, kind_of(entry->d_type)});
    }
    ::closedir(listing);
    return entries;
}

std::optional<FileStatus> Folder::status(const std::string& name, Links links) const {
    return status_at(fd_, name.c_str(), links);
}

}  // namespace kartello::platform
