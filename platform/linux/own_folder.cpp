/*
 * Prepares a scratch folder and empties it of files. make_real_folder makes sure the path is a
 * real folder, putting one in place of a symbolic link, and remove_files_in deletes the plain
 * entries inside through a single descriptor. Errors become std::runtime_error with the path and
 * the system's reason.
 */
#include "platform/own_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kartello::platform {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

}  // namespace

// Returns true only when a link was replaced by a new folder; an existing folder, or one newly
// made where nothing was, gives false.
bool make_real_folder(const std::string& scratch) {
    struct stat info {};
    // lstat, not stat, so a link is seen as a link rather than as what it leads to.
    if (::lstat(scratch.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return false;
        if (!S_ISLNK(info.st_mode)) throw std::runtime_error(scratch + " is not a folder; it is left as it is");
        if (::unlink(scratch.c_str()) != 0) fail("cannot remove the link", scratch, errno);
        if (::mkdir(scratch.c_str(), 0777) != 0) fail("cannot create", scratch, errno);
        return true;
    }
    if (errno != ENOENT) fail("cannot read", scratch, errno);
    // EEXIST is accepted, as when the folder appears between lstat and mkdir.
    if (::mkdir(scratch.c_str(), 0777) != 0 && errno != EEXIST) fail("cannot create", scratch, errno);
    return false;
}

std::size_t remove_files_in(const std::string& scratch) {
    // O_NOFOLLOW: a link put there since the start is not entered.
    const int fd = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail("cannot empty", scratch, errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        fail("cannot empty", scratch, error);
    }
    // Names are gathered first and removed only afterwards, so the removals do not disturb the
    // listing.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    // Sorting fixes the order of removal: with files a and c and a folder b, a is removed, b stops
    // the loop and c stays.
    std::sort(names.begin(), names.end());
    std::size_t removed = 0;
    int error = 0;
    std::string failed;
    for (const auto& name : names) {
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        // Files only, in name order, stopping at the first entry that is none (a folder is never emptied here).
        if (S_ISDIR(info.st_mode)) error = EISDIR;
        else if (::unlinkat(fd, name.c_str(), 0) != 0) error = errno;
        if (error != 0) {
            failed = name;
            break;
        }
        ++removed;
    }
    ::closedir(dir);
    // The count of files already removed is lost when this throws.
    if (error != 0) fail("cannot remove", scratch + "/" + failed, error);
    return removed;
}

}  // namespace kartello::platform
