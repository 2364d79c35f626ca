/*
 * Tests that pin down CommandQueue's contract. A runner receives each submitted command one at a
 * time, in arrival order, and its result goes to that submission's callback. A runner that throws
 * turns into a rejected result carrying the exception's text, and a callback that throws does not
 * stop later commands. Without an explicit runner, commands go to the dispatcher.
 */
#include "core/command_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

using kartello::core::CommandQueue;
using kartello::core::DispatchResult;

// Counts overlapping runner calls and records the order commands start and are answered in; one
// mutex guards both vectors because runner and callbacks may run off the test thread.
TEST(CommandQueue, RunsOneAtATimeInArrivalOrder) {
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    std::mutex mutex;
    std::vector<int> started, answered;
    {
        CommandQueue queue([&](const std::string&, const nlohmann::json& args) {
            const int now = ++running;
            most_at_once = std::max(most_at_once.load(), now);
            {
                std::lock_guard lock(mutex);
                started.push_back(args.at("n").get<int>());
            }
            // Give an overlapping command every chance to show itself.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --running;
            DispatchResult result;
            result.ok = true;
            result.value = args.at("n");
            return result;
        });
        // Submitted from several threads at once, each thread in its own order.
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t) {
            senders.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    // The hundreds digit names the sender: thread 2's fifth command is 204, so n /
                    // 100 recovers the sender in the order check below.
                    const int n = t * 100 + i;
                    queue.submit("rotate_image", {{"n", n}}, [&](DispatchResult r) {
                        std::lock_guard lock(mutex);
                        answered.push_back(r.value.get<int>());
                    });
                }
            });
        }
        for (auto& s : senders) s.join();
    }  // the destructor finishes what was submitted
    EXPECT_EQ(most_at_once.load(), 1);
    ASSERT_EQ(started.size(), 40u);
    // Callbacks must fire in the order the runner started commands; with 40 of each this also
    // shows every command was answered exactly once.
    EXPECT_EQ(answered, started);
    // Each sender's own calls ran in the order it sent them.
    for (int t = 0; t < 4; ++t) {
        // -1 is below every n a sender makes, since t * 100 + i is never negative.
        int last = -1;
        for (int n : started)
            if (n / 100 == t) {
                EXPECT_GT(n, last);
                last = n;
            }
    }
}

TEST(CommandQueue, AThrowingRunnerOrCallbackDoesNotStopLaterCommands) {
    std::promise<DispatchResult> last;
    {
        CommandQueue queue([](const std::string& name, const nlohmann::json&) -> DispatchResult {
            if (name == "boom") throw std::runtime_error("exploded");
            DispatchResult ok;
            ok.ok = true;
            return ok;
        });
        std::promise<DispatchResult> first;
        queue.submit("boom", {}, [&](DispatchResult r) { first.set_value(std::move(r)); });
        queue.submit("ok", {}, [](DispatchResult) { throw std::runtime_error("callback failed"); });
        queue.submit("ok", {}, [&](DispatchResult r) { last.set_value(std::move(r)); });
        // Waited on inside the block, so the queue is still alive while the rejection is checked.
        const auto boom = first.get_future().get();
        EXPECT_FALSE(boom.ok);
        EXPECT_EQ(boom.rejection, "exploded");
    }
    // The destructor has drained the queue by now, so the third command must have answered despite
    // the throwing callback queued before it.
    EXPECT_TRUE(last.get_future().get().ok);
}

TEST(CommandQueue, DefaultRunnerIsTheDispatcher) {
    std::promise<DispatchResult> answer;
    CommandQueue queue;
    queue.submit("Print_Value", {}, [&](DispatchResult r) { answer.set_value(std::move(r)); });
    // An unknown command name comes back as a rejection with this exact text, not as an exception.
    EXPECT_EQ(answer.get_future().get().rejection, "command Print_Value not found");
}
