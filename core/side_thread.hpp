#pragma once
// Work run on threads beside the caller. A thread is always joined before its owner goes away, also
// when the caller throws meanwhile, and a task's failure is kept for the caller to raise when it uses
// the task's result, so that the outcome is the one of running the work one step after another.
#include <cstddef>
#include <deque>
#include <exception>
#include <thread>
#include <utility>

namespace kartello::core {

// Runs `task` and returns what it threw, or nothing.
template <class Task>
std::exception_ptr capture_failure(Task&& task) {
    try {
        std::forward<Task>(task)();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// One task on a thread of its own; an empty SideThread runs nothing.
class SideThread {
public:
    SideThread() = default;
    template <class Task>
    explicit SideThread(Task task) {
        start(std::move(task));
    }
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;
    ~SideThread() { join(); }

    // Starts `task`; only on an empty or joined SideThread.
    template <class Task>
    void start(Task task) {
        join();
        failure_ = nullptr;
        thread_ = std::thread([this, task = std::move(task)]() mutable { failure_ = capture_failure(task); });
    }

    void join() {
        if (thread_.joinable()) thread_.join();
    }

    // After join(): raises what the task threw, if it threw.
    void rethrow_failure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::exception_ptr failure_;
    std::thread thread_;
};

// Runs `task` on the caller and on `helpers` more threads at once and returns when every run has ended.
// The caller's failure is raised first, else the first helper's in start order.
template <class Task>
void run_side_by_side(std::size_t helpers, const Task& task) {
    std::deque<SideThread> threads;  // a deque: SideThreads cannot move
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(task);
    task();
    for (SideThread& thread : threads) thread.join();
    for (const SideThread& thread : threads) thread.rethrow_failure();
}

}  // namespace kartello::core
