/*
 * Counts the bytes held against a fixed total under one mutex. A Hold locks the admission mutex
 * when it is made, so only one Hold takes bytes at a time; it unlocks it in done_taking, and on
 * destruction it gives its bytes back and wakes every waiter.
 */
#include "core/memory_budget.hpp"

#include <stdexcept>

namespace kartello::core {

std::uint64_t MemoryBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

MemoryBudget::Hold::Hold(MemoryBudget& budget) : budget_(budget), admission_(budget.admission_) {}

MemoryBudget::Hold::~Hold() {
    done_taking();
    if (bytes_ == 0) return;
    {
        std::lock_guard lock(budget_.mutex_);
        budget_.held_ -= bytes_;
    }
    budget_.freed_.notify_all();
}

void MemoryBudget::Hold::take(std::uint64_t bytes) {
    // A request that could never fit is refused before waiting, because it would otherwise wait
    // forever.
    if (bytes_ + bytes > budget_.total_)
        throw std::length_error("needs " + std::to_string(bytes_ + bytes) + " bytes, more than the memory budget of " +
                                std::to_string(budget_.total_) + " bytes");
    std::unique_lock lock(budget_.mutex_);
    budget_.freed_.wait(lock, [&] { return budget_.held_ + bytes <= budget_.total_; });
    budget_.held_ += bytes;
    bytes_ += bytes;
}

void MemoryBudget::Hold::done_taking() {
    if (admission_.owns_lock()) admission_.unlock();
}

}  // namespace kartello::core
