/*
 * Wraps the core's command queue behind a pimpl and hands each result back on the main thread. The
 * queue's callback turns the dispatch result into an Outcome and posts the caller's `done` through
 * post_to_main. is_core_command checks a name against the core's command list, which is fetched
 * once on first use.
 */
#include "host/core_queue.hpp"

#include "core/command_queue.hpp"
#include "core/dispatcher.hpp"

namespace kartello::host {

struct CoreQueue::Impl {
    core::CommandQueue queue;
};

bool is_core_command(const std::string& name) {
    static const std::vector<std::string> names = core::command_names();
    for (const auto& known : names)
        if (name == known) return true;
    return false;
}

CoreQueue::CoreQueue() : impl_(std::make_unique<Impl>()) {}

CoreQueue::~CoreQueue() = default;

void CoreQueue::submit(std::string name, nlohmann::json args, std::function<void(Outcome)> done) {
    impl_->queue.submit(
        std::move(name), std::move(args), [done = std::move(done)](core::DispatchResult result) mutable {
            Outcome outcome{result.ok, std::move(result.value), std::move(result.rejection)};
            post_to_main(
                [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
        });
}

}  // namespace kartello::host
