#pragma once
// The core commands run one at a time, in arrival order, on the core's serial worker, so the window
// keeps painting while a page is cut; each answer goes back on the main thread.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/main_thread.hpp"

namespace kartello::host {

bool is_core_command(const std::string& name);

class CoreQueue {
public:
    CoreQueue();
    ~CoreQueue();
    CoreQueue(const CoreQueue&) = delete;
    CoreQueue& operator=(const CoreQueue&) = delete;

    // `done` is called on the main thread with the command's answer or rejection text.
    void submit(std::string name, nlohmann::json args, std::function<void(Outcome)> done);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kartello::host
