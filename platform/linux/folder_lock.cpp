/*
 * Takes an exclusive flock on a folder's own descriptor and keeps that descriptor open for as long
 * as the lock should last; closing it lets the lock go. The identity is read from the same
 * descriptor, so it names the folder that was actually locked.
 */
#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kartello::platform {
namespace {

std::string identity_of(const struct stat& info) {
    // For example, device 2049 and inode 131 give "2049-131".
    return std::to_string(info.st_dev) + "-" + std::to_string(info.st_ino);
}

}  // namespace

std::unique_ptr<FolderLock> FolderLock::take(const std::string& folder) {
    std::error_code error;
    // A folder that already exists is no error; create_directories fails only when some part
    // cannot be made.
    std::filesystem::create_directories(folder, error);
    if (error) throw std::runtime_error("cannot create the folder " + folder + ": " + error.message());
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the folder " + folder + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int why = errno;
        ::close(fd);
        throw std::runtime_error("cannot read the folder " + folder + ": " + std::strerror(why));
    }
    // LOCK_NB turns contention into EWOULDBLOCK at once instead of waiting, and that case alone
    // yields null.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK) return nullptr;
        throw std::runtime_error("cannot lock the folder " + folder + ": " + std::strerror(why));
    }
    return std::unique_ptr<FolderLock>(new FolderLock(fd, identity_of(info)));
}

FolderLock::~FolderLock() { release(); }

// A second call, or the destructor after release, finds fd_ at -1 and closes nothing.
void FolderLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string folder_identity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "";
    return identity_of(info);
}

}  // namespace kartello::platform
