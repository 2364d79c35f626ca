#pragma once
// Watches the library while the application runs: the root and every folder directly inside it. Changes made by
// any program (files added, removed or renamed, folders made or removed) are gathered for a short while and then
// told once, by the names of the folders they touched, so that the page re-reads only those.
#include <gio/gio.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kartello::host {

struct LibraryChange {
    bool root = false;              // folders came, went or were renamed
    std::set<std::string> folders;  // folders whose files changed
};

class LibraryMonitor {
public:
    // `notify` runs on the thread of the default main context, `quiet_ms` after the first of a burst of changes.
    LibraryMonitor(std::function<void(const LibraryChange&)> notify, unsigned quiet_ms = 150);
    ~LibraryMonitor();
    LibraryMonitor(const LibraryMonitor&) = delete;
    LibraryMonitor& operator=(const LibraryMonitor&) = delete;

    // Starts watching `root` (an already checked path), ending any earlier watch. Throws when it cannot.
    void watch(const std::string& root);

    // The application's own bulk work on files in `paths` (inside library folders) starts: those folders are not
    // watched meanwhile, so thousands of changes do not reach the window one by one. `release` ends it and tells
    // of those folders once, which also covers changes other programs made meanwhile. Calls nest.
    void hold(const std::vector<std::string>& paths);
    void release(const std::vector<std::string>& paths);

private:
    static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self);
    static gboolean on_quiet(gpointer self);
    void watch_folder(const std::string& name);
    void unwatch_folder(const std::string& name);
    void sync_folders();
    void note(GFile* file);
    void clear();
    std::set<std::string> folders_of(const std::vector<std::string>& paths) const;

    std::function<void(const LibraryChange&)> notify_;
    unsigned quiet_ms_;
    std::string root_;
    GFileMonitor* root_monitor_ = nullptr;
    std::map<std::string, GFileMonitor*> folders_;
    std::map<std::string, int> held_;  // folders not watched while our own work changes them
    LibraryChange pending_;
    guint timer_ = 0;
};

}  // namespace kartello::host
