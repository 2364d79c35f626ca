#pragma once
// The bridge between page and host: one script message handler with reply ("kartello") carrying
// {cmd, args}; the six core commands go to the core queue, every other name to a host operation.
// Events go the other way through window.__kartelloEmit(event).
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/core_queue.hpp"

namespace kartello::host {

// One pending answer to the page. Answered exactly once; one dropped unanswered rejects.
class Reply {
public:
    Reply(WebKitScriptMessageReply* reply, JSCContext* context);
    ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void resolve(const nlohmann::ordered_json& value);
    void reject(const std::string& message);
    void answer(const Outcome& outcome) { outcome.ok ? resolve(outcome.value) : reject(outcome.error); }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

using ReplyPtr = std::shared_ptr<Reply>;
using Operation = std::function<void(const nlohmann::json& args, ReplyPtr reply)>;

class Bridge {
public:
    static constexpr const char* handler_name = "kartello";

    Bridge(WebKitUserContentManager* manager, WebKitWebView* view);

    void add(const std::string& name, Operation operation) { operations_[name] = std::move(operation); }
    // Sends one event to the page (main thread only).
    void emit(const nlohmann::json& event);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(const nlohmann::json& message, ReplyPtr reply);

    WebKitWebView* view_;
    std::map<std::string, Operation> operations_;
    CoreQueue core_;
};

}  // namespace kartello::host
