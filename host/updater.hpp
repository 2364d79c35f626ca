#pragma once
// The updater: checks the update service on request, and installs the last offered update when asked.
// Network work runs on its own thread; notices reach the page on the main thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/http_client.hpp"
#include "host/update_manifest.hpp"

namespace kartello::host {

struct UpdaterSettings {
    std::string endpoint;    // with its placeholders, possibly percent-encoded
    std::string public_key;  // Base64 of the minisign public key text
    std::string target;
    std::string arch;
    std::string current_version;
    std::string executable;  // started again by the installer step
    HttpLimits check_limits;
    HttpLimits download_limits;  // its size cap applies where the manifest gives no size
    std::string pkexec = "/usr/bin/pkexec";
    std::string install_program;  // the privileged install program, absolute
};

class Updater {
public:
    // `emit` sends an event to the page; it is called on the main thread.
    Updater(UpdaterSettings settings, std::function<void(const nlohmann::json&)> emit);

    // Answers one notice (UPDATE_AVAILABLE, UPTODATE or ERROR) on the main thread; also emitted as an event.
    void check(std::function<void(nlohmann::json)> done);

    // Installs the last offered update; ignored when none was offered. The package is streamed into a private
    // folder, verified there, and exactly that file is handed to the installer step; then the process ends.
    void install();

private:
    struct State {
        std::mutex mutex;
        std::optional<UpdateManifest> offered;
        bool installing = false;
    };
    void notify(nlohmann::json notice);

    UpdaterSettings settings_;
    std::function<void(const nlohmann::json&)> emit_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kartello::host
