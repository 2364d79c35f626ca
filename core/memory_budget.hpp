#pragma once
// Memory shared by decodes that run side by side (the window's small copies): each decode holds what it really
// costs, its file's bytes and its decode (image_codec.hpp), from the budget until it is done, and waits while
// the budget has not that much left.
//
// A decode learns its cost in two steps, the file's size and then, from the header, the decode's. So that two
// decodes never each hold a part while waiting for the other's, one decode at a time is admitted to take its
// parts; it lets the next one in once it holds them all.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace kartello::core {

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total_bytes) : total_(total_bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::uint64_t total() const { return total_; }
    std::uint64_t held() const;

    // What one decode holds; gives it all back when destroyed.
    class Hold {
    public:
        explicit Hold(MemoryBudget& budget);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // Takes `bytes` more, waiting until they are free. Throws std::length_error when this decode would hold
        // more than the whole budget.
        void take(std::uint64_t bytes);
        // This decode takes nothing more: the next one may be admitted.
        void done_taking();
        std::uint64_t bytes() const { return bytes_; }

    private:
        MemoryBudget& budget_;
        std::unique_lock<std::mutex> admission_;
        std::uint64_t bytes_ = 0;
    };

private:
    std::uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t held_ = 0;
    std::mutex admission_;
};

}  // namespace kartello::core
