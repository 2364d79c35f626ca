#include "platform/safe_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kartello::platform {
namespace {

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_folder(const std::string& folder) {
    // Makes the new name itself durable; a folder that cannot be opened for this only loses that guarantee.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Gives `from` the name `to` unless `to` exists: 0, EEXIST, or another errno.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // File systems without RENAME_NOREPLACE: a hard link fails the same way on an existing name.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // Neither is supported (some removable media): check, then rename.
    if (::access(to.c_str(), F_OK) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The file a replacing write goes to: a symbolic link's final target, otherwise the path itself.
std::string replace_target(const std::string& target) {
    struct stat link {};
    if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return target;
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved) == nullptr) throw WriteError(target, errno);
    return resolved;
}

}  // namespace

StagedFile::StagedFile(const std::string& folder, std::string_view bytes, const std::string& target_for_errors) {
    path_ = folder + "/" + std::string(temporary_name_prefix) + "XXXXXX";
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) throw WriteError(target_for_errors, errno);
    // Held until the file is placed or removed: a temporary nobody holds was left by a writer that died.
    ::flock(fd_, LOCK_EX);
    int error = 0;
    std::size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fchmod(fd_, new_file_mode()) != 0) error = errno;
    if (error == 0 && ::fsync(fd_) != 0) error = errno;
    if (error != 0) {
        ::unlink(path_.c_str());
        ::close(fd_);
        throw WriteError(target_for_errors, error);
    }
}

StagedFile::~StagedFile() {
    if (!placed_) ::unlink(path_.c_str());
    ::close(fd_);
}

bool StagedFile::place_new(const std::string& target) {
    const int error = rename_no_replace(path_, target);
    if (error == EEXIST) return false;
    if (error != 0) throw WriteError(target, error);
    placed_ = true;
    sync_folder(folder_of(target));
    return true;
}

bool StagedFile::withdraw(const std::string& target) {
    if (!placed_) return false;
    struct stat mine {
    }, named{};
    if (::fstat(fd_, &mine) != 0 || ::lstat(target.c_str(), &named) != 0) return false;
    if (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) return false;
    if (rename_no_replace(target, path_) != 0) return false;
    placed_ = false;
    sync_folder(folder_of(target));
    return true;
}

void StagedFile::replace(const std::string& destination, const std::string& target_for_errors) {
    struct stat existing {};
    if (::stat(destination.c_str(), &existing) == 0) {
        // Only root may give a file away; everyone else keeps their own ownership, as a save normally does.
        if (::geteuid() == 0 && ::fchown(fd_, existing.st_uid, existing.st_gid) != 0)
            throw WriteError(target_for_errors, errno);
        if (::fchmod(fd_, existing.st_mode & 07777) != 0) throw WriteError(target_for_errors, errno);
    }
    if (::rename(path_.c_str(), destination.c_str()) != 0) throw WriteError(target_for_errors, errno);
    placed_ = true;
    sync_folder(folder_of(destination));
}

bool write_file(const std::string& target, std::string_view bytes, WriteMode mode) {
    if (mode == WriteMode::NeverReplace) {
        StagedFile staged(folder_of(target), bytes, target);
        return staged.place_new(target);
    }
    const std::string destination = mode == WriteMode::ReplaceName ? target : replace_target(target);
    struct stat existing {};
    const bool found = mode == WriteMode::ReplaceName ? ::lstat(destination.c_str(), &existing) == 0
                                                      : ::stat(destination.c_str(), &existing) == 0;
    if (found && S_ISLNK(existing.st_mode)) {
        // The link goes (the file it led to lends its permissions) and what it led to stays as it was.
        StagedFile staged(folder_of(destination), bytes, target);
        staged.replace(destination, target);
        return true;
    }
    if (found) {
        if (!S_ISREG(existing.st_mode)) throw WriteError(target, S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
        if (::access(destination.c_str(), W_OK) != 0) throw WriteError(target, errno);
    }
    StagedFile staged(folder_of(destination), bytes, target);
    staged.replace(destination, target);
    return true;
}

void fail_writes_over_the_file_size_limit() { ::signal(SIGXFSZ, SIG_IGN); }

std::size_t remove_stale_temporaries(const std::string& folder, bool (*is_ours)(std::string_view),
                                     std::chrono::seconds min_age) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    const int dir_fd = ::dirfd(dir);
    const std::time_t now = std::time(nullptr);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_ours(entry->d_name)) continue;
        const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        // A writer still alive holds its lock; a fresh file may be one whose writer is about to take it.
        const bool stale = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                           now - info.st_mtime >= static_cast<std::time_t>(min_age.count()) &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale && ::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace kartello::platform
