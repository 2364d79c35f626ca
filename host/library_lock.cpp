/*
 * Holds an exclusive, non-blocking flock on the library root's open descriptor for as long as the
 * LibraryLock lives. It also names the raise socket after the folder's device and inode. take
 * reads these with fstat on the descriptor it locks, and library_raise_name reads them with stat
 * by path, so both give the same name.
 */
#include "host/library_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kartello::host {
namespace {

std::string raise_name_of(const struct stat& info) {
    // Example: device 2049 and inode 131 give "kartello-library-2049-131".
    return "kartello-library-" + std::to_string(info.st_dev) + "-" + std::to_string(info.st_ino);
}

}  // namespace

std::unique_ptr<LibraryLock> LibraryLock::take(const std::string& root) {
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error) throw std::runtime_error("cannot create the library folder " + root + ": " + error.message());
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of any program started later.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the library folder " + root + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int why = errno;
        ::close(fd);
        throw std::runtime_error("cannot read the library folder " + root + ": " + std::strerror(why));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        // EWOULDBLOCK under LOCK_NB means another open descriptor already holds the lock, so the
        // caller gets null instead of an error.
        if (why == EWOULDBLOCK) return nullptr;
        throw std::runtime_error("cannot lock the library folder " + root + ": " + std::strerror(why));
    }
    return std::unique_ptr<LibraryLock>(new LibraryLock(fd, raise_name_of(info)));
}

LibraryLock::~LibraryLock() { release(); }

void LibraryLock::release() {
    if (fd_ >= 0) ::close(fd_);
    // The reset to -1 means a second release, or the destructor after one, closes nothing.
    fd_ = -1;
}

std::string library_raise_name(const std::string& root) {
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) return "";
    return raise_name_of(info);
}

}  // namespace kartello::host
