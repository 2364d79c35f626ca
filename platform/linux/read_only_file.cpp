/*
 * ReadOnlyFile opens a file without following a link and reads it either in sequence or through
 * one private read-only mapping, made on first request and kept until destruction.
 */
#include "platform/read_only_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kartello::platform {

ReadOnlyFile::ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {
    if (fd_ < 0) throw FileError(errno);
    struct stat info {};
    // The size is known only for regular files; anything else keeps size 0, and map then gives an
    // empty view.
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
        regular_ = true;
        size_ = static_cast<std::uint64_t>(info.st_size);
    }
}

ReadOnlyFile::~ReadOnlyFile() {
    if (mapped_) ::munmap(mapped_, static_cast<std::size_t>(size_));
    ::close(fd_);
}

std::size_t ReadOnlyFile::read(void* buffer, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, n);
        // Zero means end of file, and the count may be below n.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw FileError(errno);
    }
}

std::string_view ReadOnlyFile::map() {
    // mmap fails for a zero length, so an empty file yields an empty view without any mapping.
    if (size_ == 0) return {};
    if (!mapped_) {
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
        if (mapped == MAP_FAILED) throw FileError(errno);
        mapped_ = mapped;
    }
    return {static_cast<const char*>(mapped_), static_cast<std::size_t>(size_)};
}

}  // namespace kartello::platform
