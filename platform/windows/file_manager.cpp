#include "platform/file_manager.hpp"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "platform/windows/process_start.hpp"
#include "platform/windows/win32_text.hpp"

namespace kartello::platform {

void show_item_in_file_manager(const std::string& path) {
    // The file manager of the Windows folder itself, never one found on the search path.
    wchar_t folder[MAX_PATH + 1];
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error(windows::system_message(GetLastError()));
    const std::string explorer = windows::to_utf8(std::wstring(folder, length)) + "\\explorer.exe";
    // Explorer reads only backslashes in the path to select.
    std::string native = path;
    std::replace(native.begin(), native.end(), '/', '\\');
    windows::StartOptions options;
    options.command_line = windows::to_wide(explorer_select_command_line(native));
    const PROCESS_INFORMATION started = windows::start_process(explorer, {}, options);
    // Not waited for: the file manager lives on its own.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

}  // namespace kartello::platform
