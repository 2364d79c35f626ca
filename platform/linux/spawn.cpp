/*
 * Starts programs in two ways. spawn_watched runs a child through GSubprocess with piped output
 * and reports each line of stdout and stderr, then the exit, through callbacks from GLib's
 * asynchronous calls. spawn_detached starts a program in its own session with an adjusted
 * environment and does not watch it. The watched child stays alive through shared_ptr copies held
 * by each pending read and by the wait, so it lasts until its last callback has run even when the
 * caller drops it.
 */
#include "platform/spawn.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kartello::platform {
namespace {

// start must be called right after make_shared, because shared_from_this needs an owning
// shared_ptr.
class GioChild : public WatchedChild, public std::enable_shared_from_this<GioChild> {
public:
    GioChild(GSubprocess* process, ChildCallbacks callbacks)
        : process_(process), callbacks_(std::move(callbacks)), cancel_reads_(g_cancellable_new()) {}
    ~GioChild() override {
        g_object_unref(cancel_reads_);
        g_object_unref(process_);
    }

    void start() {
        read_lines(g_subprocess_get_stdout_pipe(process_), true);
        read_lines(g_subprocess_get_stderr_pipe(process_), false);
        // A heap-held shared_ptr travels as the wait's user data and keeps the child alive until
        // on_waited or the timeout frees it.
        auto* self = new std::shared_ptr<GioChild>(shared_from_this());
        g_subprocess_wait_async(process_, nullptr, on_waited, self);
    }

    void terminate() override {
        if (!exited_) g_subprocess_send_signal(process_, SIGTERM);
    }

private:
    struct LineReader {
        std::shared_ptr<GioChild> child;
        GDataInputStream* stream;
        bool is_stdout;
    };

    void read_lines(GInputStream* pipe, bool is_stdout) {
        // Each reader holds its own shared_ptr to the child and a data stream over the pipe;
        // on_line frees both when the stream ends.
        auto* reader = new LineReader{shared_from_this(), g_data_input_stream_new(pipe), is_stdout};
        // Tools write "\n"; a stray "\r" before it is dropped below.
        g_data_input_stream_set_newline_type(reader->stream, G_DATA_STREAM_NEWLINE_TYPE_LF);
        g_data_input_stream_read_line_async(reader->stream, G_PRIORITY_DEFAULT, reader->child->cancel_reads_, on_line,
                                            reader);
    }

    static void on_line(GObject* source, GAsyncResult* result, gpointer data) {
        auto* reader = static_cast<LineReader*>(data);
        gsize length = 0;
        GError* error = nullptr;
        // A null line means end of stream, an error or cancellation, and all three close this
        // stream the same way.
        char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
        if (line) {
            std::string text(line, length);
            g_free(line);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            auto& callback =
                reader->is_stdout ? reader->child->callbacks_.on_stdout : reader->child->callbacks_.on_stderr;
            if (callback) callback(text);
            // Only one read is pending per stream: the next starts after the line has been
            // delivered, so lines keep their order.
            g_data_input_stream_read_line_async(reader->stream, G_PRIORITY_DEFAULT, reader->child->cancel_reads_,
                                                on_line, reader);
            return;
        }
        g_clear_error(&error);
        // open_streams_ starts at 2 and reaches 0 once both pipes have closed; only then can
        // maybe_finish report the exit.
        reader->child->open_streams_--;
        reader->child->maybe_finish();
        g_object_unref(reader->stream);
        delete reader;
    }

    static void on_waited(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<std::shared_ptr<GioChild>*>(data);
        // The result is not checked, because the exit status is read from the process in
        // maybe_finish.
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        (*self)->exited_ = true;
        (*self)->maybe_finish();
        // While streams are still open, the timeout takes over the heap shared_ptr, and its
        // destroy notifier deletes it.
        if (!(*self)->finished_) {
            // A grandchild that inherited the pipes may keep them open long after the tool ended: give the
            // last lines a moment, then stop reading so the end is still reported.
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, 1000,
                [](gpointer data) -> gboolean {
                    // Cancelling makes the pending reads finish with an error, which closes each
                    // stream through on_line and so lets the end be reported.
                    g_cancellable_cancel(static_cast<std::shared_ptr<GioChild>*>(data)->get()->cancel_reads_);
                    return G_SOURCE_REMOVE;
                },
                self, [](gpointer data) { delete static_cast<std::shared_ptr<GioChild>*>(data); });
            return;
        }
        delete self;
    }

    // The exit is reported only after both streams are drained, so no line arrives after it.
    void maybe_finish() {
        // finished_ makes the report happen once, whichever of on_waited and the last on_line
        // comes second.
        if (!exited_ || open_streams_ > 0 || finished_) return;
        finished_ = true;
        std::optional<int> code, signal;
        if (g_subprocess_get_if_exited(process_)) code = g_subprocess_get_exit_status(process_);
        else if (g_subprocess_get_if_signaled(process_)) signal = g_subprocess_get_term_sig(process_);
        if (callbacks_.on_exit) callbacks_.on_exit(code, signal);
    }

    GSubprocess* process_;
    ChildCallbacks callbacks_;
    GCancellable* cancel_reads_;
    int open_streams_ = 2;
    bool exited_ = false;
    bool finished_ = false;
};

}  // namespace

// X_OK asks whether this user may execute the path itself; no PATH lookup is done.
bool is_executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::shared_ptr<WatchedChild> spawn_watched(const std::vector<std::string>& argv, ChildCallbacks callbacks) {
    if (argv.empty()) throw std::runtime_error("no program given");
    std::vector<const char*> c_argv;
    for (const auto& arg : argv) c_argv.push_back(arg.c_str());
    c_argv.push_back(nullptr);
    GError* error = nullptr;
    // stdin is inherited, while stdout and stderr go to pipes read by the child object.
    GSubprocess* process = g_subprocess_newv(
        c_argv.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
        &error);
    if (!process) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    auto child = std::make_shared<GioChild>(process, std::move(callbacks));
    child->start();
    return child;
}

void spawn_detached(const std::vector<std::string>& argv, const std::string& working_dir,
                    const std::map<std::string, std::string>& extra_env) {
    if (argv.empty()) throw std::runtime_error("no program given");
    std::vector<std::string> env_strings;
    // The environment is rebuilt: each inherited entry whose name is in extra_env is dropped, then
    // every extra entry is added, so an inherited PATH=/bin with PATH=/opt given leaves only
    // PATH=/opt.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        if (!extra_env.count(name)) env_strings.push_back(text);
    }
    for (const auto& [name, value] : extra_env) env_strings.push_back(name + "=" + value);
    std::vector<char*> c_env, c_argv;
    for (auto& text : env_strings) c_env.push_back(text.data());
    c_env.push_back(nullptr);
    // posix_spawn takes char* arrays: the argv copies give writable storage, and env_strings must
    // outlive the call.
    std::vector<std::string> args = argv;
    for (auto& arg : args) c_argv.push_back(arg.data());
    c_argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session: the child is not ended with this process's group or terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty working_dir keeps the current folder for the child.
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    pid_t pid = 0;
    // c_argv[0] is used as a path with no PATH search, and posix_spawn returns its error number
    // rather than setting errno.
    const int status = posix_spawn(&pid, c_argv[0], &actions, &attributes, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (status != 0) throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(status));
}

}  // namespace kartello::platform
