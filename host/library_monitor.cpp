/*
 * Keeps GIO directory monitors on the root and on each real folder directly in it, but not on the
 * scratch folder or a held one. note maps each accepted event into pending_, and the first event
 * of a burst arms a single timeout of quiet_ms_. on_quiet then hands the gathered change to
 * notify_ once, after re-syncing the folder monitors when the root itself changed. hold and
 * release keep a count per folder: the first hold unwatches the folder, and the last release
 * watches it again and reports it.
 */
#include "host/library_monitor.hpp"

#include <filesystem>
#include <stdexcept>

namespace kartello::host {
namespace {

constexpr const char* scratch_folder = "tempscan";

GFileMonitor* monitor_dir(const std::string& path, GCallback callback, gpointer self) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    // WATCH_MOVES reports a move as one event carrying both the old and the new file, and
    // on_changed notes both of them.
    GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(file);
    if (!monitor) {
        const std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("cannot watch " + path + ": " + why);
    }
    // Bursts are gathered here; GIO's own limit would delay single changes.
    g_file_monitor_set_rate_limit(monitor, 0);
    g_signal_connect(monitor, "changed", callback, self);
    return monitor;
}

// The handler is disconnected before cancelling, so no event reaches this object once its monitor
// is dropped.
void drop(GFileMonitor* monitor, gpointer self) {
    g_signal_handlers_disconnect_by_data(monitor, self);
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
}

}  // namespace

LibraryMonitor::LibraryMonitor(std::function<void(const LibraryChange&)> notify, unsigned quiet_ms)
    : notify_(std::move(notify)), quiet_ms_(quiet_ms) {}

LibraryMonitor::~LibraryMonitor() { clear(); }

void LibraryMonitor::clear() {
    // Removing the pending timer keeps on_quiet from running after the watch has ended or the
    // object is gone.
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
    if (root_monitor_) drop(root_monitor_, this);
    root_monitor_ = nullptr;
    for (auto& [name, monitor] : folders_) drop(monitor, this);
    folders_.clear();
    held_.clear();
    pending_ = {};
}

void LibraryMonitor::watch(const std::string& root) {
    clear();
    root_ = root;
    root_monitor_ = monitor_dir(root, G_CALLBACK(on_changed), this);
    sync_folders();
}

void LibraryMonitor::watch_folder(const std::string& name) {
    if (folders_.count(name) || held_.count(name) || name == scratch_folder) return;
    try {
        folders_[name] = monitor_dir(root_ + "/" + name, G_CALLBACK(on_changed), this);
    } catch (const std::exception&) {
        // Gone again already, or unreadable: the next change of the root tries again.
    }
}

void LibraryMonitor::unwatch_folder(const std::string& name) {
    const auto it = folders_.find(name);
    if (it == folders_.end()) return;
    drop(it->second, this);
    folders_.erase(it);
}

std::set<std::string> LibraryMonitor::folders_of(const std::vector<std::string>& paths) const {
    std::set<std::string> names;
    if (root_.empty()) return names;
    for (const auto& path : paths) {
        // Only paths below the root count. With root /lib, /lib/a/b.jpg gives folder a. /lib/a is
        // skipped because it has no second part, /lib/a/b/c.jpg is one level too deep, and
        // /libx/a/b.jpg fails the separator check.
        if (path.size() <= root_.size() + 1 || path.compare(0, root_.size(), root_) != 0 || path[root_.size()] != '/')
            continue;
        const std::string rest = path.substr(root_.size() + 1);
        const auto slash = rest.find('/');
        // A file directly in a folder; a folder itself changes the root, which stays watched.
        if (slash != std::string::npos && rest.find('/', slash + 1) == std::string::npos)
            names.insert(rest.substr(0, slash));
    }
    return names;
}

void LibraryMonitor::hold(const std::vector<std::string>& paths) {
    for (const auto& name : folders_of(paths)) {
        // Only the first hold of a folder stops its monitor; nested holds just raise the count.
        if (held_[name]++ == 0) unwatch_folder(name);
    }
}

void LibraryMonitor::release(const std::vector<std::string>& paths) {
    for (const auto& name : folders_of(paths)) {
        const auto it = held_.find(name);
        // A release without a matching hold is ignored, and an inner release only lowers the
        // count.
        if (it == held_.end() || --it->second > 0) continue;
        held_.erase(it);
        std::error_code error;
        if (std::filesystem::is_directory(root_ + "/" + name, error)) watch_folder(name);
        // The folder is reported even when it is no longer a directory, since nothing that
        // happened in it during the hold was seen.
        pending_.folders.insert(name);
    }
    if (!pending_.folders.empty() && timer_ == 0) timer_ = g_timeout_add(quiet_ms_, on_quiet, this);
}

// Watches exactly the folders (not links) now directly in the root.
void LibraryMonitor::sync_folders() {
    std::set<std::string> present;
    std::error_code error;
    for (std::filesystem::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        // is_directory follows links, so the is_symlink test is what leaves out links to folders.
        if (it->is_directory(kind_error) && !it->is_symlink(kind_error)) present.insert(it->path().filename().string());
    }
    for (auto it = folders_.begin(); it != folders_.end();) {
        const std::string name = it->first;
        // Stepping past the entry before unwatch_folder erases it keeps the iterator valid.
        ++it;
        if (!present.count(name)) unwatch_folder(name);
    }
    for (const auto& name : present) watch_folder(name);
}

void LibraryMonitor::note(GFile* file) {
    if (!file) return;
    gchar* raw = g_file_get_path(file);
    if (!raw) return;
    const std::string path(raw);
    g_free(raw);
    if (path.size() <= root_.size() || path.compare(0, root_.size(), root_) != 0 || path[root_.size()] != '/') return;
    const std::string rest = path.substr(root_.size() + 1);
    const auto slash = rest.find('/');
    // With root /lib, /lib/a has no slash in its rest and marks the root, while /lib/a/b.jpg marks
    // folder a.
    if (slash == std::string::npos) {
        // Something directly in the root: a folder came, went or changed its name.
        if (rest != scratch_folder) pending_.root = true;
        return;
    }
    const std::string folder = rest.substr(0, slash);
    // Only files directly inside a folder are cards.
    if (folder != scratch_folder && rest.find('/', slash + 1) == std::string::npos) pending_.folders.insert(folder);
}

void LibraryMonitor::on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self) {
    auto* monitor = static_cast<LibraryMonitor*>(self);
    switch (event) {
        case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
        case G_FILE_MONITOR_EVENT_CREATED:
        case G_FILE_MONITOR_EVENT_DELETED:
        case G_FILE_MONITOR_EVENT_MOVED_IN:
        case G_FILE_MONITOR_EVENT_MOVED_OUT:
        case G_FILE_MONITOR_EVENT_RENAMED:
        case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED: break;
        default:
            // A file still being written is told once it is done; an unmount or the like changes no card.
            return;
    }
    // Both the file and, for moves, the other file are noted, so a card moved from folder a to
    // folder b marks both folders.
    monitor->note(file);
    monitor->note(other);
    // The timer is armed once per burst and later events join pending_, so notify runs quiet_ms_
    // after the first change, not the last.
    if ((monitor->pending_.root || !monitor->pending_.folders.empty()) && monitor->timer_ == 0)
        monitor->timer_ = g_timeout_add(monitor->quiet_ms_, on_quiet, self);
}

gboolean LibraryMonitor::on_quiet(gpointer self) {
    auto* monitor = static_cast<LibraryMonitor*>(self);
    monitor->timer_ = 0;
    LibraryChange change = std::move(monitor->pending_);
    monitor->pending_ = {};
    // The folder monitors are synced before notify runs, so a folder that was just made is already
    // watched when the page reads it.
    if (change.root) monitor->sync_folders();
    monitor->notify_(change);
    return G_SOURCE_REMOVE;
}

}  // namespace kartello::host
