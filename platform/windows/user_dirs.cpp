/*
 * Finds the user's Documents folder, the roaming application-data folder, the temporary folder and
 * the running executable, and returns them as UTF-8. Folder paths come back without a trailing
 * separator. The two user folders go through known_folder, which asks the shell first and
 * otherwise falls back to an environment variable plus a child path. create_config_dir creates the
 * configuration folder and accepts one that already exists. Failures throw std::runtime_error,
 * with the system's message where there is one.
 */
#include "platform/user_dirs.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/windows/win32_text.hpp"

namespace kartello::platform {
namespace {

using windows::to_utf8;
using windows::without_trailing_separator;

// The known folder, or the environment's word for it when the shell cannot say (a service account).
std::string known_folder(REFKNOWNFOLDERID id, const wchar_t* fallback_variable, const wchar_t* fallback_child) {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    if (SUCCEEDED(result) && path != nullptr) {
        std::wstring folder(path);
        CoTaskMemFree(path);
        return without_trailing_separator(to_utf8(folder));
    }
    // The shell may return a buffer even when the call fails, so it is freed here as well; freeing
    // a null pointer does nothing.
    CoTaskMemFree(path);
    if (const wchar_t* value = _wgetenv(fallback_variable); value != nullptr && *value != L'\0')
        return without_trailing_separator(to_utf8(std::wstring(value) + fallback_child));
    throw std::runtime_error("cannot find the user's folder: " + windows::system_message(static_cast<DWORD>(result)));
}

}  // namespace

std::string documents_dir() { return known_folder(FOLDERID_Documents, L"USERPROFILE", L"\\Documents"); }

// The child is empty, so the fallback is the APPDATA value itself.
std::string config_dir() { return known_folder(FOLDERID_RoamingAppData, L"APPDATA", L""); }

void create_config_dir() {
    // SHCreateDirectoryExW also creates any missing parent folders.
    const int result = SHCreateDirectoryExW(nullptr, windows::to_wide(config_dir()).c_str(), nullptr);
    // An existing folder counts as success, so calling this on every start is harmless.
    if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS && result != ERROR_FILE_EXISTS)
        throw std::runtime_error("cannot create the configuration folder " + config_dir() + ": " +
                                 windows::system_message(static_cast<DWORD>(result)));
}

std::string temp_dir() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPathW returns 0 on failure and returns the required size when the buffer is too
    // small, which is then above MAX_PATH.
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("cannot find the temporary folder");
    return without_trailing_separator(to_utf8(std::wstring(buffer, length)));
}

std::string executable_path() {
    // The path can be longer than MAX_PATH: grow until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) throw std::runtime_error("cannot find the running executable");
        // A path that does not fit is truncated, and the returned length equals the buffer size,
        // so only a shorter length is final; the buffer grows 260, 520, 1040 and so on.
        if (length < buffer.size()) return to_utf8(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string executable_dir() {
    const std::string path = executable_path();
    const auto separator = path.find_last_of("\\/");
    // A path with no separator is returned whole.
    if (separator == std::string::npos) return path;
    // The separator stays in the substring, so "C:\app.exe" gives "C:\" rather than "C:".
    return without_trailing_separator(path.substr(0, separator + 1));
}

}  // namespace kartello::platform
