#pragma once
// The window trusts one origin: that of its own page ("kartello://app", or the development server). These
// pure rules decide what the web view may load and where a link goes instead.
#include <string>

namespace kartello::host {

// "scheme://host[:port]" of an address, scheme and host in lower case, the port only when it is not the
// scheme's default; empty when the address has no host (about:, data:, a bad address).
std::string origin_of(const std::string& address);

bool is_same_origin(const std::string& address, const std::string& origin);

// What happens to a navigation the page (or a frame in it) starts.
enum class NavigationVerdict {
    Load,         // stays in the app's origin, or is a frame's own load that the response check still guards
    OpenOutside,  // a link the user followed: cancelled here, handed to the address-opening service
    Cancel,       // cancelled and logged
};

enum class NavigationKind { LinkClicked, FormSubmitted, Other };

// A navigation in the view's current frames. Loads of other origins are left to the response check (the
// navigation request does not tell the main frame from an embedded one); links the user clicks leave the app.
NavigationVerdict decide_navigation(const std::string& address, NavigationKind kind, bool user_gesture,
                                    const std::string& app_origin);

// A request for a new window (target="_blank", window.open): never opened inside the app; one the user asked
// for goes outside.
NavigationVerdict decide_new_window(bool user_gesture);

// The main frame's document must come from the app's origin.
bool main_document_allowed(const std::string& address, const std::string& app_origin);

}  // namespace kartello::host
