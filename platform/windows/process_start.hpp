#pragma once
// Starting programs with CreateProcessW. The program is always named by its full path and never searched for,
// so that no file in the current folder can stand in for it.
#include <windows.h>

#include <string>
#include <vector>

namespace kartello::platform::windows {

struct StartOptions {
    std::wstring command_line;   // empty: built from the program and the arguments
    std::wstring working_dir;    // empty: this process's
    std::wstring environment;    // a double-NUL-ended block, or empty for this process's environment
    DWORD flags = 0;             // creation flags added to CREATE_UNICODE_ENVIRONMENT
    HANDLE std_input = nullptr;  // when the three are set, the child inherits exactly these handles
    HANDLE std_output = nullptr;
    HANDLE std_error = nullptr;
};

// Starts the program; the caller owns both handles of the result. Throws std::runtime_error
// ("cannot start <program>: <system text>") when it cannot be started.
PROCESS_INFORMATION start_process(const std::string& program, const std::vector<std::string>& args,
                                  const StartOptions& options);

}  // namespace kartello::platform::windows
