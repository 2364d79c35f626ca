/*
 * Opens an address with the desktop's default handler through GIO and turns a failed launch into
 * std::runtime_error carrying GLib's message.
 */
#include "platform/open_address.hpp"

#include <gio/gio.h>

#include <stdexcept>

namespace kartello::platform {

void open_address(const std::string& address) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "no program opens this address";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
}

}  // namespace kartello::platform
