/*
 * Runs submitted commands in order on one worker thread, which starts in the constructor and takes
 * jobs from a mutex-guarded deque. Each runner call happens outside the lock, and its result or
 * exception text goes to the job's callback on that thread.
 */
#include "command_queue.hpp"

#include <exception>

namespace kartello::core {

CommandQueue::CommandQueue()
    : CommandQueue([](const std::string& name, const nlohmann::json& args) { return dispatch(name, args); }) {}

// worker_ is the last member declared, so the runner, mutex and deque are built before the thread
// first uses them.
CommandQueue::CommandQueue(Runner runner) : runner_(std::move(runner)), worker_([this] { work(); }) {}

CommandQueue::~CommandQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The signal comes after the lock is released, so the woken worker does not block on it at
    // once.
    wake_.notify_one();
    worker_.join();
}

void CommandQueue::submit(std::string name, nlohmann::json args, Callback done) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(name), std::move(args), std::move(done)});
    }
    wake_.notify_one();
}

void CommandQueue::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping alone does not end the loop; queued jobs keep running until the deque is
            // empty.
            if (jobs_.empty()) return;  // stopping, and nothing left to run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        DispatchResult result;
        // Any exception from the runner becomes the rejection text, so the callback always gets an
        // answer.
        try {
            result = runner_(job.name, job.args);
        } catch (const std::exception& e) {
            result.rejection = e.what();
        } catch (...) {
            result.rejection = "command " + job.name + " failed";
        }
        if (job.done) {
            try {
                job.done(std::move(result));
            } catch (...) {
                // A failing callback must not take the worker, and every later command, down with it.
            }
        }
    }
}

}  // namespace kartello::core
