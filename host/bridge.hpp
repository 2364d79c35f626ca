#pragma once
// The bridge between page and host: one script message handler with reply ("kartello") carrying
// {key, cmd, args}; the core commands (the core's command table) go to the core queue, every other name to a host
// operation.
// Events go the other way through window.__kartelloEmit(event).
//
// WebKit tells the handler neither the frame nor the origin of a message, and every frame of the view sees the
// handler. So the page's entry, window.__kartelloBridge, is a user script injected only into the top frame and
// only when its document is of the app's origin; it adds a key made fresh at each start to every message, and
// the host answers only messages that carry it while the view shows the app's origin. Everything else is
// refused, logged, and does nothing.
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

    // `app_origin`: the origin of the app's own page, e.g. "kartello://app".
    Bridge(WebKitUserContentManager* manager, WebKitWebView* view, std::string app_origin);

    void add(const std::string& name, Operation operation) { operations_[name] = std::move(operation); }
    // Sends one event to the page (main thread only).
    void emit(const nlohmann::json& event);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(const nlohmann::json& message, ReplyPtr reply);
    // Carries the key and comes while the view shows the app's own page.
    bool trusted(const nlohmann::json& message) const;
    bool showing_app_page() const;

    WebKitWebView* view_;
    std::string app_origin_;
    std::string key_;
    std::map<std::string, Operation> operations_;
    CoreQueue core_;
};

}  // namespace kartello::host
