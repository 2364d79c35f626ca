#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <memory>
#include <stdexcept>

namespace kartello::platform {

namespace {

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;
using GString = std::unique_ptr<gchar, GFree>;

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";

// True when a file manager owns or can be started for the D-Bus name; asks only the bus itself.
bool file_manager_available(GDBusConnection* bus) {
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", file_manager_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (owned != nullptr) {
        gboolean has_owner = FALSE;
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
        if (has_owner) return true;
    }
    GVariant* names = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (names == nullptr) return false;
    bool found = false;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) found = found || g_strcmp0(name, file_manager_name) == 0;
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
}

bool show_through_dbus(GFile* file) {
    GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus || !file_manager_available(bus.get())) return false;
    GString uri(g_file_get_uri(file));
    const gchar* uris[] = {uri.get(), nullptr};
    // Sent without waiting for a reply: the file manager may take its time to come up.
    g_dbus_connection_call(bus.get(), file_manager_name, "/org/freedesktop/FileManager1", file_manager_name,
                           "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
    return g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr) == TRUE;
}

}  // namespace

void show_item_in_file_manager(const std::string& path) {
    GPtr<GFile> file(g_file_new_for_path(path.c_str()));
    if (show_through_dbus(file.get())) return;

    // The parent of an absolute path is absolute, so it cannot be read as an option of xdg-open.
    GPtr<GFile> parent(g_file_get_parent(file.get()));
    GString folder(g_file_get_path(parent ? parent.get() : file.get()));
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), folder.get(), nullptr};
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD GLib detaches the child, so it is never waited for and leaves no zombie.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) {
        std::string message = error != nullptr ? error->message : "the file manager could not be started";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
}

}  // namespace kartello::platform
