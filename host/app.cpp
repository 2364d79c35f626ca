#include "host/app.hpp"

#include <gtk/gtk.h>
#include <gio/gunixsocketaddress.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/bridge.hpp"
#include "host/host_config.hpp"
#include "host/host_services.hpp"
#include "host/page_origin.hpp"
#include "host/render_mode.hpp"
#include "host/schemes.hpp"
#include "host/update_limits.hpp"
#include "host/version.hpp"
#include "host/window_icon.hpp"
#include "platform/folder_lock.hpp"
#include "platform/process_clock.hpp"
#include "platform/safe_write.hpp"
#include "platform/spawn.hpp"
#include "platform/user_dirs.hpp"

namespace kartello::host {
namespace {

struct Options {
    bool automation = false;
    std::string dev_url;  // empty: the embedded page
    bool version = false;
};

Options parse_options(int argc, char** argv) {
    Options options;
    if (const char* url = std::getenv("KARTELLO_DEV_URL"); url && *url) options.dev_url = url;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--automation") options.automation = true;
        else if (arg == "--dev" && options.dev_url.empty()) options.dev_url = host_config().dev_url;
        else if (arg == "--version") options.version = true;
    }
    return options;
}

[[noreturn]] void startup_failure(const std::string& description) {
    std::cerr << "Kartello could not start: " << description << std::endl;
    std::_Exit(1);
}

// The library's root, as the page finds it: "Kartello" in the documents folder.
std::string library_root() { return platform::documents_dir() + "/Kartello"; }

GSocketAddress* raise_address(const std::string& name) {
    return g_unix_socket_address_new_with_type(name.c_str(), -1, G_UNIX_SOCKET_ADDRESS_ABSTRACT);
}

// Where the window that holds a library listens for a second start: an abstract local socket named after the
// library folder's identity, so one library has one name whatever path leads to it.
std::string raise_name(const std::string& identity) { return "kartello-library-" + identity; }

// A second start: the window that holds the library is asked to come to the front.
bool ask_holder_to_raise(const std::string& root) {
    const std::string identity = platform::folder_identity(root);
    if (identity.empty()) return false;
    const std::string name = raise_name(identity);
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* address = raise_address(name);
    GError* error = nullptr;
    GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
    // The connection itself is the request: the window may close it before anything is written, so what the write
    // answers does not matter.
    const bool asked = connection != nullptr;
    if (connection) {
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        g_output_stream_write_all(out, "raise\n", 6, nullptr, nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
    }
    g_clear_error(&error);
    g_object_unref(address);
    g_object_unref(client);
    return asked;
}

struct App {
    Options options;
    std::string page_origin;
    std::vector<std::string> argv;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<HostServices> services;
    bool loaded = false;
    bool painted = false;
    int exit_code = 0;
    // One window per library: held for the life of the window; nothing writes the library without it.
    std::unique_ptr<platform::FolderLock> library_lock;
    GSocketService* raise_service = nullptr;
};

gboolean on_raise_request(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
    auto* app = static_cast<App*>(data);
    std::cerr << "kartello: started again for this library; this window comes to the front" << std::endl;
    gtk_window_present(GTK_WINDOW(app->window));
    return TRUE;
}

// Takes the library for this window, or hands a second start over to the window that has it (and ends).
void take_library(App& app) {
    const std::string root = library_root();
    try {
        app.library_lock = platform::FolderLock::take(root);
    } catch (const std::exception& error) {
        // The page meets the same fault when it prepares the library, and says so there.
        std::cerr << "kartello: " << error.what() << std::endl;
        return;
    }
    if (app.library_lock) return;
    const bool raised = ask_holder_to_raise(root);
    std::cerr << "Kartello is already running for " << root
              << (raised ? "; its window was brought to the front" : "; its window could not be reached") << std::endl;
    std::exit(0);
}

void listen_for_raise(App& app) {
    if (!app.library_lock) return;
    app.raise_service = g_socket_service_new();
    GSocketAddress* address = raise_address(raise_name(app.library_lock->identity()));
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(app.raise_service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        std::cerr << "kartello: a second start cannot bring this window to the front: " << error->message << std::endl;
        g_clear_error(&error);
    } else {
        g_signal_connect(app.raise_service, "incoming", G_CALLBACK(on_raise_request), &app);
        g_socket_service_start(app.raise_service);
    }
    g_object_unref(address);
}

void on_first_paint(GObject* view, GAsyncResult* result, gpointer data) {
    auto* app = static_cast<App*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    g_clear_error(&error);
    app->painted = true;
    if (std::getenv("KARTELLO_REPORT_FIRST_PAINT"))
        std::cerr << "kartello: first paint " << static_cast<long>(platform::ms_since_process_start())
                  << " ms after start" << std::endl;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* app = static_cast<App*>(data);
    if (event != WEBKIT_LOAD_FINISHED || app->loaded) return;
    app->loaded = true;
    // Two animation frames after the load the first picture is on screen.
    static const char* script =
        "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";
    webkit_web_view_call_async_javascript_function(view, script, -1, nullptr, nullptr, nullptr, nullptr, on_first_paint,
                                                   app);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
    auto* app = static_cast<App*>(data);
    const std::string what = std::string("cannot load ") + uri + ": " + error->message;
    if (!app->loaded) startup_failure(what);
    std::cerr << "kartello: " << what << std::endl;
    return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* app = static_cast<App*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "the web view's process crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web view ran out of memory"
                                                                           : "the web view's process ended";
    if (!app->painted) startup_failure(why);
    std::cerr << "kartello: " << why << std::endl;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) { return static_cast<App*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const auto& identity = host_config().identity;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, identity.product_name.c_str());
    webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

NavigationKind navigation_kind(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationKind::LinkClicked;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationKind::FormSubmitted;
        default: return NavigationKind::Other;
    }
}

void open_outside(App& app, const std::string& address) {
    try {
        app.services->open_address(address);
        std::cerr << "kartello: opened " << address << " with the desktop's default program" << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "kartello: cannot open " << address << ": " << error.what() << std::endl;
    }
}

// The view never leaves the app's origin and opens no window: links the user follows go to the desktop's
// default program, everything else that would leave is cancelled.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& app = *static_cast<App*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (main_document_allowed(uri ? uri : "", app.page_origin)) return FALSE;
        std::cerr << "kartello: refused to show " << (uri ? uri : "") << " in the window" << std::endl;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri ? uri : "";
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    const NavigationVerdict verdict =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
            ? decide_new_window(gesture)
            : decide_navigation(address, navigation_kind(action), gesture, app.page_origin);
    if (verdict == NavigationVerdict::Load) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (verdict == NavigationVerdict::OpenOutside) open_outside(app, address);
    else std::cerr << "kartello: refused to load " << address << " in the window" << std::endl;
    return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<App*>(data)->window); }

// A program installed with the application: beside it (a build tree), else in ../libexec/kartello/.
std::string installed_program(const std::string& name) {
    const std::string dir = platform::executable_dir();
    const std::string beside = dir + "/" + name;
    if (platform::is_executable(beside)) return beside;
    return dir.substr(0, dir.rfind('/')) + "/libexec/kartello/" + name;
}

UpdaterSettings updater_settings(const Options& options) {
    const auto& config = host_config();
    UpdaterConfig updater = config.updater;
    std::string pkexec = "/usr/bin/pkexec";
#ifdef KARTELLO_TEST_HOOKS
    // Test builds only, under automation: a local update service, a test key and a stand-in privilege prompt.
    // A build made for users has none of this: its update settings are what it was built with.
    if (options.automation) {
        if (const char* url = std::getenv("KARTELLO_UPDATE_URL")) updater.base_url = url;
        if (const char* key = std::getenv("KARTELLO_UPDATE_PUBKEY")) updater.public_key = key;
        if (const char* prompt = std::getenv("KARTELLO_TEST_PKEXEC")) pkexec = prompt;
    }
#else
    (void)options;
#endif
    UpdaterSettings settings{updater.base_url.empty() ? "" : update_endpoint(updater),
                             updater.public_key,
                             updater.target,
                             updater.arch,
                             config.identity.version,
                             platform::executable_path(),
                             check_limits(updater),
                             download_limits(updater)};
    settings.pkexec = pkexec;
    settings.install_program = installed_program("kartello-update-install");
    return settings;
}

}  // namespace

int run_app(int argc, char** argv) {
    static App app;
    app.options = parse_options(argc, argv);
    app.argv.assign(argv, argv + argc);
    const auto& config = host_config();
    if (app.options.version) {
        std::cout << config.identity.product_name << " " << config.identity.version << " ("
                  << config.identity.identifier << ")\n"
                  << config.identity.description << "\n";
        return 0;
    }
    // A write cut short by a file size limit fails with an error the caller reports; it does not end the app.
    platform::fail_writes_over_the_file_size_limit();
    take_library(app);
    g_set_prgname(config.identity.identifier.c_str());
    g_set_application_name(config.identity.product_name.c_str());
    if (!gtk_init_check(&argc, &argv)) startup_failure("cannot open the display (is DISPLAY set?)");
    // Saves of the settings cut off by a crash or a kill leave their temporaries beside the file.
    platform::remove_stale_temporaries(platform::config_dir(), platform::is_own_settings_temporary_name);

    WebKitWebContext* context = webkit_web_context_new();
    // The page is no browser: it keeps the small copies of the pictures it shows itself. A browser's memory cache
    // would also keep every picture shown while scrolling a large folder (up to its capacity, over 100 MB).
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string page_url = app.options.dev_url.empty() ? config.page_url : app.options.dev_url;
    app.page_origin = origin_of(page_url);
    if (app.page_origin.empty()) startup_failure("the page address " + page_url + " has no origin");
    register_schemes(context, app.page_origin);
    if (app.options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    choose_render_mode(settings);
    webkit_settings_set_enable_developer_extras(settings, !app.options.dev_url.empty());
    // Under automation the page's console goes to the test logs.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, app.options.automation);
    app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            app.options.automation ? TRUE : FALSE, nullptr));
    if (!app.view) startup_failure("the web view could not be created");

    app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(app.window);
    gtk_window_set_title(window, config.window.title.c_str());
    gtk_window_set_role(window, config.window.label.c_str());
    gtk_window_set_default_size(window, config.window.width, config.window.height);
    gtk_window_set_resizable(window, config.window.resizable);
    GdkGeometry hints{};
    hints.min_width = config.window.min_width;
    hints.min_height = config.window.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    GdkPixbuf* icon = make_window_icon();
    gtk_window_set_icon(window, icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(app.view));
    g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    app.bridge = std::make_unique<Bridge>(content, app.view, app.page_origin);
    listen_for_raise(app);
    ServiceContext services{app.window,
                            app.argv,
                            [](int code) {
                                app.exit_code = code;
                                gtk_main_quit();
                            },
                            [] {
                                // The next window takes over the raise name as well.
                                if (app.raise_service) g_socket_listener_close(G_SOCKET_LISTENER(app.raise_service));
                                if (app.library_lock) app.library_lock->release();
                            },
                            updater_settings(app.options),
                            ""};
#ifdef KARTELLO_TEST_HOOKS
    // Tests answer the file chooser from a list of their own; only a test build, and only under automation.
    if (const char* list = std::getenv("KARTELLO_TEST_CHOOSER_LIST"); list && app.options.automation)
        services.test_chooser_list = list;
#endif
    app.services = std::make_unique<HostServices>(*app.bridge, std::move(services));

    g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), &app);
    g_signal_connect(app.view, "load-failed", G_CALLBACK(on_load_failed), &app);
    g_signal_connect(app.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &app);
    g_signal_connect(app.view, "close", G_CALLBACK(on_view_close), &app);
    g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), &app);

    webkit_web_view_load_uri(app.view, page_url.c_str());
    gtk_widget_show_all(app.window);
    gtk_widget_grab_focus(GTK_WIDGET(app.view));
    gtk_main();
    std::fflush(nullptr);
    // Worker threads (a running command, an update check) may still be busy: end without unwinding them.
    std::_Exit(app.exit_code);
}

}  // namespace kartello::host
