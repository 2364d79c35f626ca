/*
 * RegularFile opens a path only when it is a regular file and reads from it at given offsets with
 * pread, so reads share no file position.
 */
#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace kartello::platform {

namespace {

FileError not_regular() { return FileError(EINVAL, "not a regular file"); }

}  // namespace

RegularFile::RegularFile(const std::string& path) {
    struct stat info {};
    // A path known to be non-regular is refused before it is opened; when stat fails, open reports
    // the reason.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) throw not_regular();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw FileError(errno);
    // The check is repeated on the descriptor, because the path may have changed between stat and
    // open.
    if (::fstat(fd_, &info) != 0) {
        const int error = errno;
        ::close(fd_);
        throw FileError(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd_);
        throw not_regular();
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

RegularFile::~RegularFile() { ::close(fd_); }

std::size_t RegularFile::read_at(std::uint64_t offset, void* buffer, std::size_t n) {
    auto* out = static_cast<unsigned char*>(buffer);
    // Nothing lies beyond the largest offset the system can name.
    constexpr auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (offset > max_offset) return 0;
    // n is clipped so that offset plus n stays within off_t: an offset one below the maximum
    // allows at most one byte.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, max_offset - offset));
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FileError(errno);
        // End of file stops the loop early, so the result can be less than n.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace kartello::platform
