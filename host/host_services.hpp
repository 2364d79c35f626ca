#pragma once
// The host operations open to the page, each checked against its scope before anything is done.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "host/bridge.hpp"
#include "host/tool_launch.hpp"
#include "host/updater.hpp"
#include "platform/spawn.hpp"

namespace kartello::host {

struct ServiceContext {
    GtkWidget* window = nullptr;
    std::vector<std::string> launch_argv;   // for relaunch
    std::function<void(int)> quit;          // ends the event loop with an exit code
    std::function<void()> release_library;  // lets the library's lock go before the next window starts
    UpdaterSettings updater;
    // Tests only (a run under automation): a file listing, one path a line, what the file chooser answers.
    std::string test_chooser_list;
};

class HostServices {
public:
    HostServices(Bridge& bridge, ServiceContext context);

    // The address-opening service: hands an address that passes the open check to the desktop's default
    // program. Throws Refused (or the desktop's error) when it cannot.
    void open_address(const std::string& address);

private:
    void add_info_operations();
    void add_file_operations();
    void add_metadata_operations();
    void add_process_operations();
    void add_updater_operations();
    void add_dialog_operations();

    Bridge& bridge_;
    ServiceContext context_;
    ToolTable tools_;
    AddressCheck address_check_;
    Updater updater_;
    std::map<int, std::shared_ptr<platform::WatchedChild>> children_;
    int next_child_id_ = 1;
};

}  // namespace kartello::host
