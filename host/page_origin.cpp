/*
 * Reduces addresses to a comparable origin string and applies the window's navigation rules to it.
 * Every decision rests on origin_of, reached through is_same_origin.
 */
#include "host/page_origin.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace kartello::host {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

int default_port(const std::string& scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    // Other schemes have no default port, so any port written in their address stays in the
    // origin.
    return -1;
}

}  // namespace

std::string origin_of(const std::string& address) {
    GError* error = nullptr;
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, &error);
    g_clear_error(&error);
    if (!uri) return {};
    std::string origin;
    const char* host = g_uri_get_host(uri);
    if (host && *host) {
        const std::string scheme = lower(g_uri_get_scheme(uri));
        origin = scheme + "://" + lower(host);
        const int port = g_uri_get_port(uri);
        if (port >= 0 && port != default_port(scheme)) origin += ":" + std::to_string(port);
    }
    g_uri_unref(uri);
    return origin;
}

bool is_same_origin(const std::string& address, const std::string& origin) {
    const std::string own = origin_of(address);
    // An address without a host never matches, not even another hostless one.
    return !own.empty() && own == origin_of(origin);
}

NavigationVerdict decide_navigation(const std::string& address, NavigationKind kind, bool user_gesture,
                                    const std::string& app_origin) {
    if (is_same_origin(address, app_origin)) return NavigationVerdict::Load;
    if (kind == NavigationKind::LinkClicked)
        return user_gesture ? NavigationVerdict::OpenOutside : NavigationVerdict::Cancel;
    if (kind == NavigationKind::FormSubmitted) return NavigationVerdict::Cancel;
    // A load of another origin that is neither a link nor a form is let through here;
    // main_document_allowed still decides the main frame.
    return NavigationVerdict::Load;
}

NavigationVerdict decide_new_window(bool user_gesture) {
    return user_gesture ? NavigationVerdict::OpenOutside : NavigationVerdict::Cancel;
}

bool main_document_allowed(const std::string& address, const std::string& app_origin) {
    return is_same_origin(address, app_origin);
}

}  // namespace kartello::host
