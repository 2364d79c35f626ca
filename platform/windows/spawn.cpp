#include "platform/spawn.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/windows/process_start.hpp"
#include "platform/windows/win32_text.hpp"

namespace kartello::platform {
namespace {

using windows::to_utf8;
using windows::to_wide;

// How long the last lines may take after the child has ended, when a grandchild keeps its output open.
constexpr DWORD drain_after_exit_ms = 1000;
// The exit code given to a child ended by terminate(); reported as SIGTERM, as on Linux.
constexpr UINT terminated_exit_code = 143;
constexpr int sigterm = 15;

struct HandleCloser {
    HANDLE handle = nullptr;
    ~HandleCloser() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// One output stream of the child: our end of a named pipe read with overlapped I/O, so that a single thread
// can wait for both streams and the child's end at once, and can stop reading when it must.
struct OutputPipe {
    HANDLE read = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped{};
    char buffer[4096];
    std::string partial;  // text after the last line break
    bool open = true;
    bool reading = false;

    ~OutputPipe() {
        if (read != INVALID_HANDLE_VALUE) CloseHandle(read);
        if (event != nullptr) CloseHandle(event);
    }
};

// Creates the pipe and returns the child's end (inheritable); ours stays private.
HANDLE open_pipe(OutputPipe& pipe) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\kartello-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
    pipe.read =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr);
    if (pipe.read == INVALID_HANDLE_VALUE) throw std::runtime_error(windows::system_message(GetLastError()));
    pipe.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (pipe.event == nullptr) throw std::runtime_error(windows::system_message(GetLastError()));
    pipe.overlapped.hEvent = pipe.event;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE write =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (write == INVALID_HANDLE_VALUE) throw std::runtime_error(windows::system_message(GetLastError()));
    return write;
}

class Win32Child : public WatchedChild, public std::enable_shared_from_this<Win32Child> {
public:
    Win32Child(PROCESS_INFORMATION process, ChildCallbacks callbacks)
        : process_(process.hProcess), callbacks_(std::move(callbacks)) {
        CloseHandle(process.hThread);
    }
    ~Win32Child() override { CloseHandle(process_); }

    OutputPipe pipes[2];  // stdout, stderr

    void start() {
        std::thread([self = shared_from_this()] { self->watch(); }).detach();
    }

    void terminate() override {
        if (exited_) return;
        // Fails when the child has already ended on its own; then its own exit code is reported.
        if (TerminateProcess(process_, terminated_exit_code)) terminated_ = true;
    }

private:
    void deliver(int index, std::string text) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        auto& callback = index == 0 ? callbacks_.on_stdout : callbacks_.on_stderr;
        if (callback) callback(text);
    }

    void received(int index, const char* data, std::size_t size) {
        OutputPipe& pipe = pipes[index];
        pipe.partial.append(data, size);
        std::size_t start = 0;
        for (std::size_t end; (end = pipe.partial.find('\n', start)) != std::string::npos; start = end + 1)
            deliver(index, pipe.partial.substr(start, end - start));
        pipe.partial.erase(0, start);
    }

    void close_stream(int index) {
        OutputPipe& pipe = pipes[index];
        pipe.open = false;
        pipe.reading = false;
        if (!pipe.partial.empty()) deliver(index, std::exchange(pipe.partial, {}));
    }

    // Starts the next read; data that is there at once still arrives through the event.
    void read_next(int index) {
        OutputPipe& pipe = pipes[index];
        ResetEvent(pipe.event);
        if (ReadFile(pipe.read, pipe.buffer, sizeof pipe.buffer, nullptr, &pipe.overlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            pipe.reading = true;
            return;
        }
        close_stream(index);  // ERROR_BROKEN_PIPE: every writer has gone
    }

    void finish_read(int index) {
        OutputPipe& pipe = pipes[index];
        DWORD count = 0;
        if (!GetOverlappedResult(pipe.read, &pipe.overlapped, &count, FALSE)) {
            close_stream(index);
            return;
        }
        received(index, pipe.buffer, count);
        read_next(index);
    }

    void watch() {
        for (int i = 0; i < 2; ++i) read_next(i);
        ULONGLONG exited_at = 0;
        while (pipes[0].open || pipes[1].open || !exited_) {
            HANDLE waits[3];
            int owners[3];
            DWORD count = 0;
            for (int i = 0; i < 2; ++i) {
                if (pipes[i].open) {
                    owners[count] = i;
                    waits[count++] = pipes[i].event;
                }
            }
            if (!exited_) {
                owners[count] = -1;
                waits[count++] = process_;
            }
            DWORD timeout = INFINITE;
            if (exited_) {
                const ULONGLONG waited = GetTickCount64() - exited_at;
                timeout = waited >= drain_after_exit_ms ? 0 : static_cast<DWORD>(drain_after_exit_ms - waited);
            }
            const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, timeout);
            if (woken == WAIT_TIMEOUT) {
                // A grandchild holds the output open: stop reading so that the end is still reported.
                for (int i = 0; i < 2; ++i) {
                    if (!pipes[i].open) continue;
                    CancelIoEx(pipes[i].read, &pipes[i].overlapped);
                    DWORD ignored = 0;
                    GetOverlappedResult(pipes[i].read, &pipes[i].overlapped, &ignored, TRUE);
                    close_stream(i);
                }
                continue;
            }
            if (woken >= WAIT_OBJECT_0 + count) {
                for (int i = 0; i < 2; ++i) close_stream(i);
                if (!exited_) WaitForSingleObject(process_, INFINITE);
                exited_ = true;
                continue;
            }
            const int owner = owners[woken - WAIT_OBJECT_0];
            if (owner < 0) {
                exited_ = true;
                exited_at = GetTickCount64();
            } else {
                finish_read(owner);
            }
        }
        report_end();
    }

    // Reported only after both streams are drained, so that no line arrives after it.
    void report_end() {
        if (!callbacks_.on_exit) return;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        if (terminated_ && code == terminated_exit_code) callbacks_.on_exit(std::nullopt, sigterm);
        else callbacks_.on_exit(static_cast<int>(code), std::nullopt);
    }

    HANDLE process_;
    ChildCallbacks callbacks_;
    std::atomic<bool> exited_{false};
    std::atomic<bool> terminated_{false};
};

// The environment block: this process's variables, those named in `extra_env` replaced (names compare without
// regard to case, as Windows does), then `extra_env`.
std::wstring environment_block(const std::map<std::string, std::string>& extra_env) {
    auto lower = [](std::wstring text) {
        std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
        return text;
    };
    std::vector<std::wstring> replaced;
    for (const auto& [name, value] : extra_env) replaced.push_back(lower(to_wide(name)));
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        // Entries such as "=C:=C:\cards" keep the current folder per drive; their name starts after the '='.
        const auto equals = text.find(L'=', 1);
        const std::wstring name = lower(text.substr(0, equals));
        if (std::find(replaced.begin(), replaced.end(), name) != replaced.end()) continue;
        block += text;
        block += L'\0';
    }
    if (current != nullptr) FreeEnvironmentStringsW(current);
    for (const auto& [name, value] : extra_env) {
        block += to_wide(name) + L"=" + to_wide(value);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace

bool is_executable(const std::string& path) {
    // Windows runs any file it can read; a folder is none.
    try {
        const DWORD attributes = GetFileAttributesW(windows::to_wide(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::shared_ptr<WatchedChild> spawn_watched(const std::vector<std::string>& argv, ChildCallbacks callbacks) {
    if (argv.empty()) throw std::runtime_error("no program given");
    auto pipes = std::make_unique<OutputPipe[]>(2);
    HandleCloser out_write{open_pipe(pipes[0])};
    HandleCloser err_write{open_pipe(pipes[1])};
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HandleCloser input{
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr)};
    windows::StartOptions options;
    options.std_input = input.handle;
    options.std_output = out_write.handle;
    options.std_error = err_write.handle;
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    auto child = std::make_shared<Win32Child>(windows::start_process(argv[0], args, options), std::move(callbacks));
    for (int i = 0; i < 2; ++i) {
        std::swap(child->pipes[i].read, pipes[i].read);
        std::swap(child->pipes[i].event, pipes[i].event);
        child->pipes[i].overlapped.hEvent = child->pipes[i].event;
    }
    // Our copies of the child's ends close here, so the streams end when the child (and its children) do.
    child->start();
    return child;
}

void spawn_detached(const std::vector<std::string>& argv, const std::string& working_dir,
                    const std::map<std::string, std::string>& extra_env) {
    if (argv.empty()) throw std::runtime_error("no program given");
    windows::StartOptions options;
    options.working_dir = to_wide(working_dir);
    options.environment = environment_block(extra_env);
    // Its own process group and no console of ours: it is not ended with this process.
    options.flags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    const PROCESS_INFORMATION started = windows::start_process(argv[0], args, options);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

}  // namespace kartello::platform
