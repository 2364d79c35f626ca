/*
 * Path operations that report success as a bool and leave the reason in errno: folder creation and
 * removal, renaming with or without replacement, permission change and the canonical path.
 */
#include "platform/file_system.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace kartello::platform {

// The 0777 mode is reduced by the process umask, so the folder gets the usual default permissions.
bool create_folder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool remove_empty_folder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool rename_path(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool rename_no_replace(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE makes the kernel refuse an existing target in one step, leaving no gap
    // between a check and the rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only the errors that mean the flag is unsupported go on to the fallbacks; any other failure,
    // EEXIST included, is final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // File systems without RENAME_NOREPLACE: a hard link fails the same way on an existing name.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // Neither is supported (some removable media): check, then rename.
    if (::access(to.c_str(), F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool set_permissions(const std::string& path, unsigned permissions) {
    // Only the permission, setuid, setgid and sticky bits are passed; any higher bits are masked
    // off.
    return ::chmod(path.c_str(), static_cast<mode_t>(permissions & 07777)) == 0;
}

std::optional<std::string> real_path(const std::string& path) {
    // realpath with a null buffer allocates the result, which must be handed back to free.
    const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

}  // namespace kartello::platform
