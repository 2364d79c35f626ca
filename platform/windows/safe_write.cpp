#include "platform/safe_write.hpp"

#include <windows.h>
#include <io.h>

#include <cerrno>
#include <random>

#include "platform/windows/win32_text.hpp"

namespace kartello::platform {
namespace {

using windows::to_utf8;
using windows::to_wide;

int errno_for(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        default: return EIO;
    }
}

// Paths are UTF-8 inside the program; one that is not cannot name a file.
std::wstring wide_path(const std::string& path, const std::string& target_for_errors) {
    try {
        return to_wide(path);
    } catch (const std::runtime_error&) {
        throw WriteError(target_for_errors, EINVAL);
    }
}

std::string folder_of(const std::string& path) {
    const auto separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return ".";
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

std::string random_name_part() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    std::string part(6, 'x');
    for (char& c : part) c = letters[pick(generator)];
    return part;
}

}  // namespace

StagedFile::StagedFile(const std::string& folder, std::string_view bytes, const std::string& target_for_errors) {
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        path_ = folder + "\\" + std::string(temporary_name_prefix) + random_name_part();
        // Not inheritable; others may read it and we may rename it while it is open, but nobody else may delete or
        // take it for writing: the open handle is the lock that tells a living writer's temporary from a stale one.
        file = CreateFileW(wide_path(path_, target_for_errors).c_str(), GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            throw WriteError(target_for_errors, errno_for(GetLastError()));
    }
    if (file == INVALID_HANDLE_VALUE) throw WriteError(target_for_errors, EEXIST);
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
    if (fd_ < 0) {
        CloseHandle(file);
        DeleteFileW(to_wide(path_).c_str());
        throw WriteError(target_for_errors, EMFILE);
    }
    DWORD error = 0;
    std::size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) error = GetLastError();
        done += written;
    }
    if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
    if (error != 0) {
        _close(fd_);
        DeleteFileW(to_wide(path_).c_str());
        throw WriteError(target_for_errors, errno_for(error));
    }
}

StagedFile::~StagedFile() {
    _close(fd_);
    if (!placed_) DeleteFileW(to_wide(path_).c_str());
}

bool StagedFile::place_new(const std::string& target) {
    // Without MOVEFILE_REPLACE_EXISTING an existing name is never taken.
    if (!MoveFileExW(to_wide(path_).c_str(), wide_path(target, target).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
        throw WriteError(target, errno_for(error));
    }
    placed_ = true;
    return true;
}

bool StagedFile::withdraw(const std::string& target) {
    if (!placed_) return false;
    // The name is trusted to hold what place_new put there: our writes never replace a card's name.
    if (!MoveFileExW(wide_path(target, target).c_str(), to_wide(path_).c_str(), MOVEFILE_WRITE_THROUGH)) return false;
    placed_ = false;
    return true;
}

void StagedFile::replace(const std::string& destination, const std::string& target_for_errors) {
    // rename() refuses an existing target on Windows; this replaces it in one step. Windows files have no
    // permission bits to carry over: the folder's access rules apply to the new file as to the old one.
    if (!MoveFileExW(to_wide(path_).c_str(), wide_path(destination, target_for_errors).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw WriteError(target_for_errors, errno_for(GetLastError()));
    placed_ = true;
}

bool write_file(const std::string& target, std::string_view bytes, WriteMode mode) {
    if (mode == WriteMode::NeverReplace) {
        StagedFile staged(folder_of(target), bytes, target);
        return staged.place_new(target);
    }
    const DWORD attributes = GetFileAttributesW(wide_path(target, target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw WriteError(target, EISDIR);
        if (attributes & FILE_ATTRIBUTE_READONLY) throw WriteError(target, EACCES);
    }
    StagedFile staged(folder_of(target), bytes, target);
    staged.replace(target, target);
    return true;
}

// Windows has no file size limit signal.
void fail_writes_over_the_file_size_limit() {}

std::size_t remove_stale_temporaries(const std::string& folder, bool (*is_ours)(std::string_view),
                                     std::chrono::seconds min_age) {
    std::wstring wide_folder;
    try {
        wide_folder = to_wide(folder);
    } catch (const std::runtime_error&) {
        return 0;
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((wide_folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    FILETIME now_time{};
    GetSystemTimeAsFileTime(&now_time);
    const auto ticks = [](const FILETIME& t) { return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
    const ULONGLONG now = ticks(now_time);
    const ULONGLONG min_age_ticks = static_cast<ULONGLONG>(min_age.count()) * 10'000'000ULL;
    std::size_t removed = 0;
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        if (!is_ours(to_utf8(found.cFileName))) continue;
        if (now < ticks(found.ftLastWriteTime) + min_age_ticks) continue;
        // Opening it alone fails while a living writer holds it.
        const std::wstring path = wide_folder + L"\\" + found.cFileName;
        HANDLE file = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        FILE_DISPOSITION_INFO disposition{TRUE};
        if (SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) ++removed;
        CloseHandle(file);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return removed;
}

}  // namespace kartello::platform
