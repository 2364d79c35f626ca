/*
 * Registers all of the host's bridge operations from the constructor: app and system info, file
 * and library access, file metadata, child processes, updates and the page-import dialog. Each
 * operation gets the page's JSON arguments and a reply. File-style operations go through file_op,
 * so their work runs in the background and its Outcome is answered through the reply. Every file
 * operation checks each path argument against a scope before any file call. Spawned children are
 * kept in children_ under a running id until their exit event removes them.
 */
#include "host/host_services.hpp"

#include <filesystem>
#include <fstream>

#include "host/file_service.hpp"
#include "host/host_config.hpp"
#include "host/library_service.hpp"
#include "host/main_thread.hpp"
#include "host/page_import.hpp"
#include "host/path_scope.hpp"
#include "platform/open_address.hpp"
#include "platform/system_info.hpp"
#include "platform/user_dirs.hpp"
#include "platform/utf8_path.hpp"

namespace kartello::host {
namespace {

// A missing key and a non-text value are refused alike, with the key named in the message.
std::string text_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) throw std::runtime_error(std::string("`") + key + "` must be a text");
    return it->get<std::string>();
}

// Absent or null means false, so callers may leave the flag out; any other non-boolean, such as 1
// or "true", is refused.
bool flag_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) return false;
    if (!it->is_boolean()) throw std::runtime_error(std::string("`") + key + "` must be true or false");
    return it->get<bool>();
}

// The use bits decide which patterns admit the path. For example, the configured pattern for a
// file name at any depth admits UseWriteFile but not UseRemove.
NormalizedPath in_file_scope(const std::string& path, unsigned use) {
    return require_in_scope(path, host_config().file_scope, current_scope_roots(), "file access", use);
}

// The destination of a write that replaces the name itself, never what a link there leads to.
NormalizedPath name_in_file_scope(const std::string& path) {
    return require_name_in_scope(path, host_config().file_scope, current_scope_roots(), "file access", UseWriteFile);
}

// A file written straight into the configuration folder brings that folder into being first: on a fresh account
// it does not exist yet, and the settings could never be saved.
void create_config_dir_for(const NormalizedPath& target) {
    // Acts only when the target's parent is exactly the configuration root: "<config>/x.conf"
    // qualifies, while "<config>/sub/x" does not, and nothing qualifies when no config root is
    // known.
    const std::string config = current_scope_roots().config;
    const auto slash = target.resolved.rfind('/');
    if (config.empty() || slash == std::string::npos || target.resolved.substr(0, slash) != config) return;
    std::error_code error;
    // The error code of the existence test is not looked at, so a failed test also leads to
    // creating the folder.
    if (!std::filesystem::exists(platform::path_from_utf8(config), error)) platform::create_config_dir();
}

// A file operation: arguments read on the main thread, scope check and work on a worker thread.
Operation file_op(std::function<nlohmann::json(const nlohmann::json&)> work) {
    // `work` and `args` are captured by copy into the background task, so the task keeps its own
    // JSON after this call returns. The reply pointer is shared into the completion.
    return [work = std::move(work)](const nlohmann::json& args, ReplyPtr reply) {
        run_in_background([work, args] { return work(args); }, [reply](Outcome outcome) { reply->answer(outcome); });
    };
}

}  // namespace

// All members are set up before the add_ calls register anything. The updater's event callback
// captures `this` and emits through the bridge reference held here.
HostServices::HostServices(Bridge& bridge, ServiceContext context)
    : bridge_(bridge),
      context_(std::move(context)),
      tools_(host_config().tools),
      address_check_(host_config().open_address_pattern),
      updater_(context_.updater, [this](const nlohmann::json& event) { bridge_.emit(event); }) {
    add_info_operations();
    add_file_operations();
    add_metadata_operations();
    add_process_operations();
    add_updater_operations();
    add_dialog_operations();
}

void HostServices::open_address(const std::string& address) {
    // The address must match the configured open-address pattern before the platform opener runs;
    // otherwise Refused is thrown with the address named.
    if (!address_check_.allows(address)) throw Refused("shell.open: the address " + address + " may not be opened");
    platform::open_address(address);
}

void HostServices::add_info_operations() {
    bridge_.add("app.info", [](const nlohmann::json&, ReplyPtr reply) {
        const auto& identity = host_config().identity;
        reply->resolve({{"name", identity.product_name},
                        {"version", identity.version},
                        {"identifier", identity.identifier},
                        {"description", identity.description}});
    });
    bridge_.add("os.info", [](const nlohmann::json&, ReplyPtr reply) {
        // The platform the updater asks updates for is the one this build runs on.
        const auto& updater = host_config().updater;
        // Platform and architecture come from the updater settings rather than from probing the
        // system; only the version is asked of the system.
        reply->resolve({{"platform", updater.target}, {"arch", updater.arch}, {"version", platform::system_version()}});
    });
    bridge_.add("path.documentDir",
                [](const nlohmann::json&, ReplyPtr reply) { reply->resolve(platform::documents_dir()); });
    bridge_.add("path.configDir",
                [](const nlohmann::json&, ReplyPtr reply) { reply->resolve(platform::config_dir()); });
    bridge_.add("path.tempDir", [](const nlohmann::json&, ReplyPtr reply) { reply->resolve(platform::temp_dir()); });
    bridge_.add("window.close", [this](const nlohmann::json&, ReplyPtr reply) {
        // The reply is resolved before the window is asked to close.
        reply->resolve(nullptr);
        gtk_window_close(GTK_WINDOW(context_.window));
    });
    bridge_.add("http.fetch", [](const nlohmann::json& args, ReplyPtr reply) {
        const auto url = args.find("url");
        const std::string address = url != args.end() && url->is_string() ? url->get<std::string>() : "";
        // The page fetches its content with the web view's own means; this client's scope is empty.
        if (host_config().http_scope.empty()) {
            reply->reject("http: the address " + address +
                          " is not allowed (the host's HTTP client may reach no address)");
            return;
        }
        reply->reject("http: the host's HTTP client is not available");
    });
    bridge_.add("shell.open", [this](const nlohmann::json& args, ReplyPtr reply) {
        open_address(text_arg(args, "address"));
        reply->resolve(nullptr);
    });
}

void HostServices::add_file_operations() {
    bridge_.add("fs.readDir", file_op([](const nlohmann::json& args) {
                    const std::string path = text_arg(args, "path");
                    // The page's own path text is passed as the shown path, so listed child paths
                    // keep the form the page used.
                    return read_dir(path, in_file_scope(path, UseRead), flag_arg(args, "recursive"));
                }));
    bridge_.add("fs.readTextFile", file_op([](const nlohmann::json& args) {
                    return nlohmann::json(read_text_file(in_file_scope(text_arg(args, "path"), UseRead)));
                }));
    bridge_.add("fs.readFileBase64", file_op([](const nlohmann::json& args) {
                    return nlohmann::json(read_file_base64(in_file_scope(text_arg(args, "path"), UseRead)));
                }));
    bridge_.add("fs.writeTextFile", file_op([](const nlohmann::json& args) {
                    const auto path = name_in_file_scope(text_arg(args, "path"));
                    // The scope check runs before the configuration folder is made, so only an
                    // allowed destination can cause that folder to be created.
                    create_config_dir_for(path);
                    write_text_file(path, text_arg(args, "contents"));
                    return nlohmann::json(nullptr);
                }));
    bridge_.add("fs.createDir", file_op([](const nlohmann::json& args) {
                    create_dir(in_file_scope(text_arg(args, "path"), UseCreateDir), flag_arg(args, "recursive"));
                    return nlohmann::json(nullptr);
                }));
    bridge_.add("fs.removeFile", file_op([](const nlohmann::json& args) {
                    remove_file(in_file_scope(text_arg(args, "path"), UseRemove));
                    return nlohmann::json(nullptr);
                }));
    bridge_.add("fs.removeDir", file_op([](const nlohmann::json& args) {
                    remove_dir(in_file_scope(text_arg(args, "path"), UseRemove), flag_arg(args, "recursive"));
                    return nlohmann::json(nullptr);
                }));
    bridge_.add("fs.rename", file_op([](const nlohmann::json& args) {
                    // Both ends need UseRename, and both are checked before the rename, so a
                    // refused destination leaves the source where it is.
                    const auto from = in_file_scope(text_arg(args, "from"), UseRename);
                    const auto to = in_file_scope(text_arg(args, "to"), UseRename);
                    rename_path(from, to);
                    return nlohmann::json(nullptr);
                }));
    bridge_.add("fs.copyFile", file_op([](const nlohmann::json& args) {
                    // The source needs only read access; the destination is checked as a write to
                    // its name, and the configuration folder is made first when the copy lands
                    // directly in it.
                    const auto from = in_file_scope(text_arg(args, "from"), UseRead);
                    const auto to = name_in_file_scope(text_arg(args, "to"));
                    create_config_dir_for(to);
                    copy_file(from, to);
                    return nlohmann::json(nullptr);
                }));
    // The library operations use the same background path as the file calls; their argument and
    // scope handling is inside each function passed here.
    bridge_.add("fs.listLibrary", file_op(list_library_operation));
    bridge_.add("fs.listCardFiles", file_op(list_card_files_operation));
    bridge_.add("library.commitCard", file_op(commit_card_operation));
    bridge_.add("library.prepareScratch", file_op(prepare_scratch_operation));
    bridge_.add("library.clearScratch", file_op(clear_scratch_operation));
    // fs.exists and metadata.exists run the same check and give the same answer.
    bridge_.add("fs.exists", file_op([](const nlohmann::json& args) {
                    return nlohmann::json(path_exists(in_file_scope(text_arg(args, "path"), UseRead)));
                }));
}

void HostServices::add_metadata_operations() {
    bridge_.add("metadata.metadata", file_op([](const nlohmann::json& args) {
                    return file_metadata(in_file_scope(text_arg(args, "path"), UseRead));
                }));
    bridge_.add("metadata.exists", file_op([](const nlohmann::json& args) {
                    return nlohmann::json(path_exists(in_file_scope(text_arg(args, "path"), UseRead)));
                }));
    bridge_.add("metadata.batch", file_op([](const nlohmann::json& args) {
                    const auto paths = args.find("paths");
                    if (paths == args.end() || !paths->is_array()) throw std::runtime_error("`paths` must be a list");
                    // The roots are taken once for the whole batch rather than once per path.
                    const ScopeRoots roots = current_scope_roots();
                    nlohmann::json answers = nlohmann::json::array();
                    // Each path is answered at its own index. A path that is not a text, lies out
                    // of scope or cannot be read gives null there, so ["a", 5] gives [record,
                    // null] and one bad path does not fail the batch.
                    for (const auto& path : *paths) {
                        try {
                            if (!path.is_string()) throw std::runtime_error("not a text");
                            answers.push_back(file_metadata(require_in_scope(
                                path.get<std::string>(), host_config().file_scope, roots, "file access")));
                        } catch (const std::exception&) {
                            answers.push_back(nullptr);
                        }
                    }
                    return answers;
                }));
}

void HostServices::add_process_operations() {
    bridge_.add("process.spawn", [this](const nlohmann::json& args, ReplyPtr reply) {
        const std::string program = text_arg(args, "program");
        std::vector<std::string> given;
        // `args` may be absent or null for no arguments; any element that is not a text refuses
        // the whole call before anything starts.
        if (const auto list = args.find("args"); list != args.end() && !list->is_null()) {
            if (!list->is_array()) throw std::runtime_error("`args` must be a list of texts");
            for (const auto& arg : *list) {
                if (!arg.is_string()) throw std::runtime_error("`args` must be a list of texts");
                given.push_back(arg.get<std::string>());
            }
        }
        // The given arguments go to the tool declarations, which return the argument list to run;
        // the tool's executable is then put in front as argv[0].
        std::vector<std::string> argv = tools_.arguments_for(program, given, current_scope_roots());
        argv.insert(argv.begin(), tools_.executable_for(program, platform::executable_dir()));
        // Each spawn takes the next id from this services object.
        const int id = next_child_id_++;
        auto emit = [this](nlohmann::json event) { bridge_.emit(event); };
        // Each output line and the exit become bridge events tagged with the id, so the page can
        // tell children apart.
        platform::ChildCallbacks callbacks{
            [emit, id](const std::string& line) {
                emit({{"type", "process.stdout"}, {"id", id}, {"line", line}});
            },
            [emit, id](const std::string& line) {
                emit({{"type", "process.stderr"}, {"id", id}, {"line", line}});
            },
            [this, emit, id](std::optional<int> code, std::optional<int> signal) {
                emit({{"type", "process.exit"},
                      {"id", id},
                      {"code", code ? nlohmann::json(*code) : nlohmann::json(nullptr)},
                      {"signal", signal ? nlohmann::json(*signal) : nlohmann::json(nullptr)}});
                // Once a child has exited, process.kill reports that no running process has its
                // id.
                children_.erase(id);
            }};
        children_[id] = platform::spawn_watched(argv, std::move(callbacks));
        reply->resolve({{"id", id}});
    });
    bridge_.add("process.kill", [this](const nlohmann::json& args, ReplyPtr reply) {
        const auto id = args.find("id");
        // Only integer ids are accepted, so a float such as 2.0 is refused.
        if (id == args.end() || !id->is_number_integer()) throw std::runtime_error("`id` must be a whole number");
        const auto child = children_.find(id->get<int>());
        if (child == children_.end()) throw std::runtime_error("no running process has the id " + id->dump());
        // This only asks the child to end; its entry is removed later, by the exit callback.
        child->second->terminate();
        reply->resolve(nullptr);
    });
    bridge_.add("process.exit", [this](const nlohmann::json& args, ReplyPtr reply) {
        const auto code = args.find("code");
        // The reply is resolved before quitting; a missing or non-integer code quits with 0.
        reply->resolve(nullptr);
        context_.quit(code != args.end() && code->is_number_integer() ? code->get<int>() : 0);
    });
    bridge_.add("process.relaunch", [this](const nlohmann::json&, ReplyPtr reply) {
        std::vector<std::string> argv = context_.launch_argv;
        // The first argument is replaced with this executable's own path, so the relaunch starts
        // the same program whatever argv[0] held at launch.
        argv[0] = platform::executable_path();
        // The next window takes the library over: it must not find it held by this one, which ends now.
        if (context_.release_library) context_.release_library();
        // The new instance is started detached, and this one then quits with 0.
        platform::spawn_detached(argv, "", {});
        reply->resolve(nullptr);
        context_.quit(0);
    });
}

void HostServices::add_updater_operations() {
    bridge_.add("updater.check", [this](const nlohmann::json&, ReplyPtr reply) {
        // The reply is kept by the check's callback and resolved with its notice whenever the
        // check finishes.
        updater_.check([reply](nlohmann::json notice) { reply->resolve(notice); });
    });
    bridge_.add("updater.install", [this](const nlohmann::json&, ReplyPtr reply) {
        updater_.install();
        reply->resolve(nullptr);
    });
}

}  // namespace kartello::host

namespace kartello::host {
namespace {

// The chosen files' paths, in the order the chooser lists them.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* at = files; at; at = at->next) {
        // Files with no local path, for which g_file_get_path gives null, are skipped.
        if (char* path = g_file_get_path(G_FILE(at->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    // The list and each file object in it are released together.
    g_slist_free_full(files, g_object_unref);
    return paths;
}

nlohmann::json pages_json(const std::vector<ImportedPage>& pages) {
    nlohmann::json out = nlohmann::json::array();
    // One object per imported page, with its `name` and `original` fields, in the order
    // copy_pages_into returns the pages.
    for (const auto& page : pages) out.push_back({{"name", page.name}, {"original", page.original}});
    return out;
}

// Copies the chosen files into the scratch folder on a worker thread and answers their names there.
void import_chosen(std::vector<std::string> paths, std::string dir, ReplyPtr reply) {
    run_in_background(
        [paths = std::move(paths), dir = std::move(dir)] { return pages_json(copy_pages_into(paths, dir)); },
        [reply](Outcome outcome) { reply->answer(outcome); });
}

}  // namespace

void HostServices::add_dialog_operations() {
    bridge_.add("dialog.openPages", [this](const nlohmann::json& args, ReplyPtr reply) {
        // The copies go only into the library's scratch folder, where the core commands may read them.
        const std::vector<ScopePattern> scratch{{ScopeRoot::Document, ScopeMatch::NamedFile, "Kartello/tempscan"}};
        // `dir` must be exactly the scratch folder below the documents root, with write use; any
        // other folder is refused before a dialog opens.
        const NormalizedPath dir =
            require_in_scope(text_arg(args, "dir"), scratch, current_scope_roots(), "dialog.openPages", UseWriteFile);
        // When the context names a chooser list, paths are read one per line from that file, blank
        // lines are skipped, and no dialog is shown. An unreadable list gives no paths.
        if (!context_.test_chooser_list.empty()) {
            std::vector<std::string> paths;
            std::ifstream list(context_.test_chooser_list);
            for (std::string line; std::getline(list, line);)
                if (!line.empty()) paths.push_back(line);
            import_chosen(std::move(paths), dir.resolved, reply);
            return;
        }
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Import Pages", GTK_WINDOW(context_.window),
                                                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Import", "_Cancel");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "Scanned pages (JPEG, PNG, TIFF)");
        for (const char* pattern :
             {"*.jpg", "*.jpeg", "*.png", "*.tif", "*.tiff", "*.JPG", "*.JPEG", "*.PNG", "*.TIF", "*.TIFF"})
            gtk_file_filter_add_pattern(filter, pattern);
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        struct Pending {
            ReplyPtr reply;
            std::string dir;
        };
        // The reply and folder live on the heap until the response handler takes them back into a
        // unique_ptr, which frees them whatever the response.
        auto* pending = new Pending{reply, dir.resolved};
        // A lambda without captures, converted with + into a plain function pointer as the C
        // signal API needs; its state arrives through `data`.
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                             std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                             std::vector<std::string> paths;
                             if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
                             // The selection is read before the unref, which drops the reference
                             // that gtk_file_chooser_native_new returned.
                             g_object_unref(dialog);
                             // Cancelled: no page, nothing copied.
                             import_chosen(std::move(paths), pending->dir, pending->reply);
                         }),
                         pending);
        // The dialog is modal against the main window, and this operation returns at once; the
        // reply is answered later from the response handler.
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
}

}  // namespace kartello::host
