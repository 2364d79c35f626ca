#include "platform/open_address.hpp"

#include <windows.h>
#include <shellapi.h>

#include <stdexcept>

#include "platform/windows/win32_text.hpp"

namespace kartello::platform {

void open_address(const std::string& address) {
    const std::wstring wide = windows::to_wide(address);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No dialogs of the shell's own: a failure comes back to the caller as text.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = wide.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) throw std::runtime_error(windows::system_message(GetLastError()));
}

}  // namespace kartello::platform
