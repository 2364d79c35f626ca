#include "host/bridge.hpp"

#include <sodium.h>

#include <iostream>

#include "host/core_scope.hpp"
#include "host/main_thread.hpp"
#include "host/page_origin.hpp"

namespace kartello::host {
namespace {

std::string fresh_key() {
    if (sodium_init() < 0) throw std::runtime_error("the random source is not available");
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// The page's entry to the host. The handler and the key are taken before any page script runs and kept in
// this closure; other frames see neither.
std::string bridge_entry_script(const std::string& key) {
    return R"((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.kartello;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const key = ')" +
           key + R"(';
  Object.defineProperty(window, '__kartelloBridge', {
    value: Object.freeze({ call: (cmd, args) => post({ key, cmd, args }) }),
  });
})();)";
}

}  // namespace

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

Reply::~Reply() {
    // A reply that is never answered would leave the page's promise resolved with undefined.
    if (reply_) reject("the host gave no answer");
    g_object_unref(context_);
}

void Reply::resolve(const nlohmann::ordered_json& value) {
    if (!reply_) return;
    // The answer travels as JSON text and the page parses it: WebKit's reply channel does not keep the key order of
    // objects (CropData's keys are ordered on the wire), and converting large answers into page objects on the
    // host side costs far more than JSON.parse in the page.
    JSCValue* js = jsc_value_new_string(context_, to_json_text(value).c_str());
    webkit_script_message_reply_return_value(reply_, js);
    g_object_unref(js);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
}

void Reply::reject(const std::string& message) {
    if (!reply_) return;
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
}

Bridge::Bridge(WebKitUserContentManager* manager, WebKitWebView* view, std::string app_origin)
    : view_(view), app_origin_(std::move(app_origin)), key_(fresh_key()) {
    // WebKit's patterns match scheme and host but take no port: a page of the same host on another port gets
    // the entry too, and is refused by the check of the view's origin on every message.
    std::string host_origin = origin_of(app_origin_);
    const auto port = host_origin.rfind(':');
    if (port != std::string::npos && port > host_origin.find("://") && host_origin.find(']', port) == std::string::npos)
        host_origin.erase(port);
    const std::string pattern = host_origin + "/*";
    const char* allow[] = {pattern.c_str(), nullptr};
    const std::string source = bridge_entry_script(key_);
    WebKitUserScript* entry = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, entry);
    webkit_user_script_unref(entry);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + handler_name).c_str(),
                     G_CALLBACK(on_message), this);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto pending = std::make_shared<Reply>(reply, jsc_value_get_context(message));
    char* text = jsc_value_to_json(message, 0);
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text ? text : "null");
    } catch (const nlohmann::json::exception&) {
        parsed = nullptr;
    }
    g_free(text);
    static_cast<Bridge*>(self)->handle(parsed, std::move(pending));
    return TRUE;
}

bool Bridge::showing_app_page() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri && is_same_origin(uri, app_origin_);
}

bool Bridge::trusted(const nlohmann::json& message) const {
    if (!message.is_object()) return false;
    const auto key = message.find("key");
    if (key == message.end() || !key->is_string()) return false;
    const std::string& given = key->get_ref<const std::string&>();
    return given.size() == key_.size() && sodium_memcmp(given.data(), key_.data(), key_.size()) == 0 &&
           showing_app_page();
}

void Bridge::handle(const nlohmann::json& message, ReplyPtr reply) {
    if (!trusted(message)) {
        const char* uri = webkit_web_view_get_uri(view_);
        const auto cmd = message.is_object() ? message.find("cmd") : message.end();
        std::cerr << "kartello: refused a bridge message"
                  << (cmd != message.end() && cmd->is_string() ? " " + cmd->dump().substr(0, 80) : std::string())
                  << " that did not come from the app's own page (the window shows " << (uri ? uri : "nothing") << ")"
                  << std::endl;
        reply->reject("the host answers only the app's own page");
        return;
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        reply->reject("a message must be an object with a text `cmd`");
        return;
    }
    const std::string cmd = message["cmd"].get<std::string>();
    nlohmann::json args = message.value("args", nlohmann::json::object());
    if (args.is_null()) args = nlohmann::json::object();
    if (is_core_command(cmd)) {
        try {
            require_core_paths_in_scope(cmd, args, current_scope_roots());
        } catch (const Refused& refused) {
            reply->reject(refused.what());
            return;
        }
        core_.submit(cmd, std::move(args), [reply](Outcome outcome) { reply->answer(outcome); });
        return;
    }
    const auto it = operations_.find(cmd);
    if (it == operations_.end()) {
        // Unknown names answer like the dispatcher does, so the page sees one kind of text.
        reply->reject("command " + cmd + " not found");
        return;
    }
    if (!args.is_object()) {
        reply->reject("the arguments of " + cmd + " must be an object");
        return;
    }
    try {
        it->second(args, reply);
    } catch (const std::exception& error) {
        reply->reject(error.what());
    }
}

void Bridge::emit(const nlohmann::json& event) {
    // Events are for the app's page only.
    if (!showing_app_page()) return;
    const std::string script = "window.__kartelloEmit && window.__kartelloEmit(" + to_json_text(event) + ");undefined";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace kartello::host
