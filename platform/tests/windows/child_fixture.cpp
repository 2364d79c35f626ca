// A child for the platform tests, doing what its first argument names:
//   lines       "one", "two" (ended by CR LF) and an unended "last without newline" on stdout; exit 4
//   both        "out" on stdout, "err" on stderr; exit 0
//   quiet       nothing; exit 0
//   wait        "ready" on stdout, then waits a minute
//   grandchild  "started" on stdout, starts `hold` with its own output (which waits 5 s), exit 2
//   args ...    every further argument on a line of its own, exactly as received
//   record FILE NAME  writes the current folder and the variable NAME to FILE
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/user_dirs.hpp"
#include "platform/windows/win32_text.hpp"

namespace {

using kartello::platform::windows::to_utf8;
using kartello::platform::windows::to_wide;

void write_out(HANDLE stream, const std::string& text) {
    DWORD written = 0;
    WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The arguments as the system holds them, independent of the code page.
std::vector<std::string> arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(to_utf8(list[i]));
    LocalFree(list);
    return args;
}

}  // namespace

int main() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const std::vector<std::string> args = arguments();
    const std::string mode = args.empty() ? "" : args[0];
    if (mode == "lines") {
        write_out(out, "one\ntwo\r\nlast without newline");
        return 4;
    }
    if (mode == "both") {
        write_out(out, "out\n");
        write_out(err, "err\n");
        return 0;
    }
    if (mode == "quiet") return 0;
    if (mode == "wait") {
        write_out(out, "ready\n");
        Sleep(60000);
        return 0;
    }
    if (mode == "hold") {
        Sleep(5000);
        return 0;
    }
    if (mode == "grandchild") {
        write_out(out, "started\n");
        std::wstring command = L"\"" + to_wide(kartello::platform::executable_path()) + L"\" hold";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
            return 90;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return 2;
    }
    if (mode == "args") {
        for (std::size_t i = 1; i < args.size(); ++i) write_out(out, args[i] + "\n");
        return 0;
    }
    if (mode == "record" && args.size() == 3) {
        wchar_t folder[MAX_PATH + 1];
        const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, folder);
        const wchar_t* value = _wgetenv(to_wide(args[2]).c_str());
        const std::string text = to_utf8(std::wstring(folder, length)) + "\n" + (value ? to_utf8(value) : "") + "\n";
        // Written beside and then moved, so that the test never reads half a file.
        const std::wstring target = to_wide(args[1]);
        const std::wstring partial = target + L".partial";
        HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 91;
        write_out(file, text);
        CloseHandle(file);
        return MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 92;
    }
    write_out(err, "unknown mode\n");
    return 99;
}
