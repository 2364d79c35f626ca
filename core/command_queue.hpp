#pragma once
// Runs core commands one at a time, in the order they were submitted, on one worker thread of its own,
// so that a window can keep painting while a long command runs.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "dispatcher.hpp"

namespace kartello::core {

class CommandQueue {
public:
    using Runner = std::function<DispatchResult(const std::string& name, const nlohmann::json& args)>;
    // Called on the worker thread with the command's answer; hand it to the thread that needs it.
    using Callback = std::function<void(DispatchResult)>;

    // The default runner is the dispatcher, printing to standard output.
    CommandQueue();
    explicit CommandQueue(Runner runner);
    // Finishes every command already submitted, then stops the worker.
    ~CommandQueue();

    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    void submit(std::string name, nlohmann::json args, Callback done);

private:
    struct Job {
        std::string name;
        nlohmann::json args;
        Callback done;
    };

    void work();

    Runner runner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace kartello::core
