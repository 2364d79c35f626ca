#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>

#include "platform/windows/win32_text.hpp"

namespace kartello::platform {

namespace {

FileError not_regular() { return FileError(EINVAL, "not a regular file"); }

}  // namespace

RegularFile::RegularFile(const std::string& path) {
    std::wstring wide;
    try {
        wide = windows::to_wide(path);
    } catch (const std::runtime_error&) {
        throw FileError(EINVAL);  // not UTF-8: it names no file
    }
    struct _stat64 info {};
    if (::_wstat64(wide.c_str(), &info) == 0 && (info.st_mode & _S_IFMT) != _S_IFREG) throw not_regular();
    // Binary, so the bytes arrive as stored; not inherited by children started meanwhile.
    fd_ = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd_ < 0) throw FileError(errno);
    if (::_fstat64(fd_, &info) != 0) {
        const int error = errno;
        ::_close(fd_);
        throw FileError(error);
    }
    if ((info.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(fd_);
        throw not_regular();
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

RegularFile::~RegularFile() { ::_close(fd_); }

std::size_t RegularFile::read_at(std::uint64_t offset, void* buffer, std::size_t n) {
    constexpr auto max_offset = static_cast<std::uint64_t>(LLONG_MAX);
    if (offset > max_offset) return 0;
    if (::_lseeki64(fd_, static_cast<long long>(offset), SEEK_SET) < 0) {
        // Windows refuses to seek past the largest file it can hold: nothing lies there.
        if (errno == EINVAL) return 0;
        throw FileError(errno);
    }
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        // _read takes at most INT_MAX bytes a call.
        const auto chunk = static_cast<unsigned>(std::min<std::size_t>(n - done, INT_MAX));
        const int got = ::_read(fd_, out + done, chunk);
        if (got < 0) throw FileError(errno);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace kartello::platform
