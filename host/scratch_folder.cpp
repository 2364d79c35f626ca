#include "host/scratch_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace kartello::host {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

}  // namespace

bool prepare_scratch_folder(const std::string& root) {
    const std::string scratch = root + "/" + scratch_folder_name;
    struct stat info {};
    if (::lstat(scratch.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return false;
        if (!S_ISLNK(info.st_mode))
            throw std::runtime_error(scratch + " is not a folder; it is left as it is");
        if (::unlink(scratch.c_str()) != 0) fail("cannot remove the link", scratch, errno);
        std::cerr << "kartello: " << scratch << " was a link; it is now a folder of its own\n";
        if (::mkdir(scratch.c_str(), 0777) != 0) fail("cannot create", scratch, errno);
        return true;
    }
    if (errno != ENOENT) fail("cannot read", scratch, errno);
    if (::mkdir(scratch.c_str(), 0777) != 0 && errno != EEXIST) fail("cannot create", scratch, errno);
    return false;
}

std::size_t clear_scratch_folder(const std::string& root) {
    const std::string scratch = root + "/" + scratch_folder_name;
    // O_NOFOLLOW: a link put there since the start is not entered.
    const int fd = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail("cannot empty", scratch, errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        fail("cannot empty", scratch, error);
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode)) continue;
        if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
        else std::cerr << "kartello: cannot remove " << scratch << "/" << name << ": " << std::strerror(errno) << "\n";
    }
    ::closedir(dir);
    return removed;
}

}  // namespace kartello::host
