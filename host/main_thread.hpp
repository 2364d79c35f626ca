#pragma once
// Moving work between the window's main thread and background workers.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kartello::host {

// The answer of one piece of work: a JSON value, or a rejection text.
struct Outcome {
    bool ok = true;
    nlohmann::ordered_json value;  // ordered: the core's records keep their field order on the wire
    std::string error;
};

// Runs `fn` on the main thread (from any thread).
void post_to_main(std::function<void()> fn);

// Runs `work` on a GLib worker thread and hands its outcome to `done` on the main thread.
// An exception thrown by `work` becomes the rejection text.
void run_in_background(std::function<nlohmann::json()> work, std::function<void(Outcome)> done);

// JSON text that never fails on bytes that are not UTF-8 (tool output, file names).
std::string to_json_text(const nlohmann::ordered_json& value);

}  // namespace kartello::host
