/*
 * Starts a program with CreateProcessW, naming it by its own path as the application and passing a
 * Unicode command line and environment. When all three standard handles are given, they go through
 * an extended startup record whose handle list limits inheritance to them. Otherwise nothing is
 * inherited. A failed start becomes an exception carrying the system's text.
 */
#include "platform/windows/process_start.hpp"

#include <stdexcept>

#include "platform/file_manager.hpp"
#include "platform/windows/win32_text.hpp"

namespace kartello::platform::windows {

PROCESS_INFORMATION start_process(const std::string& program, const std::vector<std::string>& args,
                                  const StartOptions& options) {
    const std::wstring application = to_wide(program);
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring command_line =
        options.command_line.empty() ? to_wide(windows_command_line(program, args)) : options.command_line;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    // Redirection needs all three handles; with any missing, the child keeps default streams and
    // inherits no handles.
    const bool redirect = options.std_input && options.std_output && options.std_error;
    std::vector<char> attribute_storage;
    HANDLE inherited[3] = {options.std_input, options.std_output, options.std_error};
    DWORD flags = options.flags | CREATE_UNICODE_ENVIRONMENT;
    if (redirect) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = options.std_input;
        startup.StartupInfo.hStdOutput = options.std_output;
        startup.StartupInfo.hStdError = options.std_error;
        // Only these handles are inherited, not every inheritable handle another thread has open just now.
        SIZE_T size = 0;
        // This first call only reports the size the list needs; it fails by design, so its result
        // is not checked.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attribute_storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
        // When stderr shares stdout's handle, only the first two entries are listed, so that
        // handle appears once.
        const DWORD count = options.std_error == options.std_output ? 2 : 3;
        // If the list cannot be set up, the child still starts, but it inherits every inheritable
        // handle.
        if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
            UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, count * sizeof(HANDLE),
                                      nullptr, nullptr)) {
            startup.lpAttributeList = list;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(
        application.c_str(), command_line.data(), nullptr, nullptr, redirect ? TRUE : FALSE, flags,
        options.environment.empty() ? nullptr : const_cast<wchar_t*>(options.environment.c_str()),
        options.working_dir.empty() ? nullptr : options.working_dir.c_str(), &startup.StartupInfo, &info);
    // The error is read before DeleteProcThreadAttributeList, which could overwrite it.
    const DWORD error = GetLastError();
    if (startup.lpAttributeList) DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (!started) throw std::runtime_error("cannot start " + program + ": " + system_message(error));
    return info;
}

}  // namespace kartello::platform::windows
