/*
 * Moves selections of files to the Trash through GIO and then finds where each one landed: it
 * lists every candidate Trash's info folder before and after, and matches the new .trashinfo files
 * by the path they record. restore_trashed reverses that with renames that never replace, and
 * remove_files deletes anything but folders for good. move_card renames a card's sides one by one
 * and undoes them when one fails. rename_no_replace gives the errno code that restore and move
 * both branch on.
 */
#include "host/card_batch.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/file_status.hpp"
#include "platform/file_system.hpp"

namespace kartello::host {
namespace {

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    // A path with no slash, or with only a leading one, has "/" as its parent: "/cards" and
    // "cards" both give "/".
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The top folder of the mount that holds `path`: the last parent on the same device.
std::string mount_top(const std::string& path) {
    // The file itself is asked with links not followed, so a link is judged by the device it lives
    // on.
    const auto here = platform::file_status(path, platform::Links::NotFollowed);
    if (!here) return "/";
    std::string top = path;
    while (top != "/") {
        const std::string up = parent_of(top);
        const auto above = platform::file_status(up, platform::Links::Follow);
        // Climbs while the parent shares the device: for /media/usb/cards/x.png on a stick mounted
        // at /media/usb, it stops at /media/usb because / is another device.
        if (!above || above->device != here->device) break;
        top = up;
    }
    return top;
}

// A Trash that the file may go to, and the folder its recorded paths are relative to ("" for absolute ones).
struct TrashDir {
    std::string dir;
    std::string relative_to;
};

// Every Trash GIO may choose for `path`: the user's own, and the two kinds a mounted file system may have.
std::vector<TrashDir> trash_dirs_for(const std::string& path) {
    // The user's own Trash records absolute paths, so it has no folder to resolve them against.
    std::vector<TrashDir> dirs{{std::string(g_get_user_data_dir()) + "/Trash", ""}};
    const std::string top = mount_top(path);
    const std::string uid = std::to_string(::getuid());
    // At the root mount the prefix is empty, giving /.Trash/UID rather than //.Trash/UID.
    const std::string base = top == "/" ? "" : top;
    dirs.push_back({base + "/.Trash/" + uid, top});
    dirs.push_back({base + "/.Trash-" + uid, top});
    return dirs;
}

std::set<std::string> info_names(const std::string& trash) {
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(trash + "/info", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 10 && name.compare(name.size() - 10, 10, ".trashinfo") == 0) names.insert(name);
    }
    return names;
}

// The original path an information file records ("Path=", URI-escaped), made absolute; empty when unreadable.
std::string recorded_path(const std::string& info_file, const std::string& relative_to) {
    std::ifstream in(info_file);
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 matches only at the start, so this tests for the Path= prefix.
        if (line.rfind("Path=", 0) != 0) continue;
        gchar* raw = g_uri_unescape_string(line.c_str() + 5, nullptr);
        if (!raw) return "";
        std::string path(raw);
        g_free(raw);
        // A relative path is joined to the mount top: relative_to /media/usb with Path=cards/x.png
        // gives /media/usb/cards/x.png.
        if (!path.empty() && path[0] != '/') path = (relative_to == "/" ? "" : relative_to) + "/" + path;
        return path;
    }
    return "";
}

std::string error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

int rename_no_replace(const std::string& from, const std::string& to) {
    return platform::rename_no_replace(from, to) ? 0 : errno;
}

bool can_trash(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS,
                                        nullptr, nullptr);
    const bool can = info && g_file_info_get_attribute_boolean(info, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH);
    if (info) g_object_unref(info);
    g_object_unref(file);
    return can;
}

TrashOutcome trash_paths(const std::vector<std::string>& paths) {
    TrashOutcome outcome;
    // The Trashes the files may go to, each with the information files it held before.
    std::map<std::string, TrashDir> dirs;
    std::map<std::string, std::set<std::string>> before;
    std::set<std::string> tops_seen;
    for (const auto& path : paths) {
        const std::string folder = parent_of(path);
        // Files in one folder share a mount, so each folder's Trashes are looked up only once.
        if (!tops_seen.insert(folder).second) continue;
        for (auto& dir : trash_dirs_for(path)) {
            if (dirs.count(dir.dir)) continue;
            // Each Trash's information files are listed before any file moves, so only those that
            // appear afterwards are considered.
            before[dir.dir] = info_names(dir.dir);
            dirs.emplace(dir.dir, std::move(dir));
        }
    }

    std::set<std::string> moved;
    for (const auto& path : paths) {
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        if (g_file_trash(file, nullptr, &error)) moved.insert(path);
        else outcome.failed.push_back({path, error_text(error)});
        g_object_unref(file);
    }

    // Where each went: the information files that are new since, by the path they record.
    std::map<std::string, TrashedFile> found;
    for (const auto& [dir, trash] : dirs) {
        const auto& old = before[dir];
        for (const auto& name : info_names(dir)) {
            if (old.count(name)) continue;
            const std::string info = dir + "/info/" + name;
            const std::string original = recorded_path(info, trash.relative_to);
            // A new information file that records a path this batch did not move is ignored.
            if (!moved.count(original)) continue;
            // The trashed file has the information file's name without its 10-character
            // ".trashinfo" suffix, and it sits in the sibling files folder.
            found[original] = {original, dir + "/files/" + name.substr(0, name.size() - 10), info};
        }
    }
    // Results follow the input order. A file GIO moved whose information file was not matched
    // counts as failed, since it could not be put back.
    for (const auto& path : paths) {
        if (!moved.count(path)) continue;
        const auto it = found.find(path);
        if (it != found.end()) outcome.trashed.push_back(it->second);
        else outcome.failed.push_back({path, "moved to the Trash, but its place there was not found"});
    }
    return outcome;
}

RestoreOutcome restore_trashed(const std::vector<TrashedFile>& files) {
    RestoreOutcome outcome;
    for (const auto& file : files) {
        std::error_code ignored;
        // Errors are ignored here; if the folder cannot be made, the rename below fails and
        // reports it.
        std::filesystem::create_directories(parent_of(file.original), ignored);
        const int error = rename_no_replace(file.trashed, file.original);
        if (error == 0) {
            // The information file is removed only after the file is back, so a failed rename
            // leaves the Trash entry whole.
            platform::remove_file(file.info);
            outcome.restored.push_back(file.original);
        } else if (error == EEXIST) {
            outcome.failed.push_back({file.original, "the name is taken; the file stays in the Trash"});
        } else {
            outcome.failed.push_back({file.original, std::strerror(error)});
        }
    }
    return outcome;
}

std::vector<FileFailure> remove_files(const std::vector<std::string>& paths) {
    std::vector<FileFailure> failed;
    for (const auto& path : paths) {
        // Links are not followed, so a symlink is removed itself; folders are refused with EISDIR
        // instead of being removed.
        const auto status = platform::file_status(path, platform::Links::NotFollowed);
        if (!status) failed.push_back({path, std::strerror(errno)});
        else if (status->kind == platform::FileKind::Directory) failed.push_back({path, std::strerror(EISDIR)});
        else if (!platform::remove_file(path)) failed.push_back({path, std::strerror(errno)});
    }
    return failed;
}

MoveResult move_card(const std::vector<FileMove>& sides) {
    std::vector<const FileMove*> done;
    MoveResult result{MoveStatus::Moved, ""};
    for (const auto& side : sides) {
        const int error = rename_no_replace(side.from, side.to);
        if (error == 0) {
            done.push_back(&side);
            continue;
        }
        // A taken name gives Taken with no text; any other error gives Failed, naming the source.
        result = error == EEXIST ? MoveResult{MoveStatus::Taken, ""}
                                 : MoveResult{MoveStatus::Failed, side.from + ": " + std::strerror(error)};
        break;
    }
    if (result.status == MoveStatus::Moved) return result;
    // Back where they were: a card is moved whole or not at all.
    for (const FileMove* side : done) {
        // Each undo also refuses to replace. If one fails the result becomes Failed with that
        // text, and a later failure's text replaces an earlier one.
        const int error = rename_no_replace(side->to, side->from);
        if (error != 0)
            result = {MoveStatus::Failed,
                      "cannot take " + side->to + " back to " + side->from + ": " + std::strerror(error)};
    }
    return result;
}

}  // namespace kartello::host
