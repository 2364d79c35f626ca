/*
 * NewFile creates a file that must not exist yet and removes it again unless keep is called; keep
 * gives up the descriptor, so the destructor then leaves the file in place.
 */
#include "platform/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kartello::platform {

NewFile::NewFile(std::string path) : path_(std::move(path)) {
    // O_EXCL with O_NOFOLLOW fails on any existing name, link included; mode 0600 limits the file
    // to its owner.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw FileError(errno);
}

NewFile::~NewFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
}

bool NewFile::write(const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd_, data, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        // Short writes advance the data and loop until all n bytes are out.
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

void NewFile::keep() {
    const int fd = fd_;
    fd_ = -1;
    // A failed close may mean lost data, so the file is removed and the error thrown.
    if (::close(fd) == 0) return;
    const int error = errno;
    ::unlink(path_.c_str());
    throw FileError(error);
}

}  // namespace kartello::platform
