/*
 * Carries out file operations on paths that have already passed a scope check. Reads, listings and
 * folder creation use the `resolved` form of the path; writes, file removal, renames and copy
 * destinations use the `link` form. Failures become std::runtime_error with the system's text,
 * through fail for errno-based calls and through error_code messages for std::filesystem. Listings
 * become name-sorted JSON trees, and metadata becomes one record per path.
 */
#include "host/file_service.hpp"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/name_text.hpp"
#include "platform/file_status.hpp"
#include "platform/file_system.hpp"
#include "platform/safe_write.hpp"

namespace kartello::host {
namespace fs = std::filesystem;
namespace {

// errno is read as a default argument at the call, so fail must be called right after the failing
// call, before anything else can change errno.
[[noreturn]] void fail(const std::string& what, const std::string& path, int error = errno) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream test catches a file that cannot be opened, and bad() below catches a read that
    // fails part way; an empty file gives an empty string.
    if (!in) fail("cannot read", path);
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) fail("cannot read", path);
    return contents.str();
}

nlohmann::json list_dir(const std::string& shown, const std::string& real, bool recursive) {
    std::error_code error;
    fs::directory_iterator it(real, error);
    // Only failure to open the folder is reported. Errors from is_directory or is_symlink on a
    // single entry just leave that entry without children.
    if (error) throw std::runtime_error("cannot list " + shown + ": " + error.message());
    std::vector<nlohmann::json> entries;
    for (const auto& entry : it) {
        // Names that are not UTF-8 travel as their text form (see name_text.hpp), so the page can act on them.
        const std::string name = name_to_text(entry.path().filename().string());
        // Child paths are built from the shown path, not the real one, so the page gets back the
        // form it asked with; under the root "/" this avoids a doubled slash.
        nlohmann::json item{{"name", name}, {"path", shown == "/" ? "/" + name : shown + "/" + name}};
        // Symbolic links are listed but never followed, so a listing cannot loop or leave the folder.
        if (recursive && entry.is_directory(error) && !entry.is_symlink(error))
            item["children"] = list_dir(item["path"].get<std::string>(), entry.path().string(), true);
        entries.push_back(std::move(item));
    }
    // Sorting by the text form of the name makes the order independent of the order the directory
    // yields.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a["name"].template get<std::string>() < b["name"].template get<std::string>();
    });
    return nlohmann::json(std::move(entries));
}

}  // namespace

nlohmann::json read_dir(const std::string& shown_path, const NormalizedPath& dir, bool recursive) {
    std::string shown = shown_path;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    return list_dir(shown, dir.resolved, recursive);
}

std::string read_text_file(const NormalizedPath& path) { return read_all(path.resolved); }

std::string read_file_base64(const NormalizedPath& path) {
    const std::string bytes = read_all(path.resolved);
    // g_base64_encode returns a newly allocated string, which is copied into `result` and then
    // released with g_free.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string result(encoded);
    g_free(encoded);
    return result;
}

void write_text_file(const NormalizedPath& path, const std::string& contents) {
    platform::write_file(path.link, contents, platform::WriteMode::ReplaceName);
}

void create_dir(const NormalizedPath& path, bool recursive) {
    // Recursive creation goes through std::filesystem and succeeds when the folder already exists.
    // Single-level creation goes through the platform call, and its failure is reported with
    // errno.
    if (recursive) {
        std::error_code error;
        fs::create_directories(path.resolved, error);
        if (error) throw std::runtime_error("cannot create " + path.resolved + ": " + error.message());
        return;
    }
    if (!platform::create_folder(path.resolved)) fail("cannot create", path.resolved);
}

void remove_file(const NormalizedPath& path) {
    // The status is taken without following links, so a link to a folder counts as a file and the
    // link itself is removed. A real folder is refused with EISDIR.
    const auto status = platform::file_status(path.link, platform::Links::NotFollowed);
    if (!status) fail("cannot remove", path.link);
    if (status->kind == platform::FileKind::Directory) fail("cannot remove", path.link, EISDIR);
    if (!platform::remove_file(path.link)) fail("cannot remove", path.link);
}

void remove_dir(const NormalizedPath& path, bool recursive) {
    if (!recursive) {
        if (!platform::remove_empty_folder(path.resolved)) fail("cannot remove", path.resolved);
        return;
    }
    // Recursive removal first requires the resolved path to be a real folder, not a file, and
    // reports ENOTDIR otherwise.
    const auto status = platform::file_status(path.resolved, platform::Links::NotFollowed);
    if (!status) fail("cannot remove", path.resolved);
    if (status->kind != platform::FileKind::Directory) fail("cannot remove", path.resolved, ENOTDIR);
    std::error_code error;
    fs::remove_all(path.resolved, error);  // does not follow symbolic links inside
    if (error) throw std::runtime_error("cannot remove " + path.resolved + ": " + error.message());
}

void rename_path(const NormalizedPath& from, const NormalizedPath& to) {
    if (!platform::rename_path(from.link, to.link)) fail("cannot rename", from.link + " to " + to.link);
}

void copy_file(const NormalizedPath& from, const NormalizedPath& to) {
    // Whole or not at all, and a link at the destination is replaced rather than written through.
    std::string bytes;
    // The source is read whole before anything is written, so a failed read leaves the destination
    // untouched and its error names both paths.
    try {
        bytes = read_all(from.resolved);
    } catch (const std::exception& error) {
        throw std::runtime_error("cannot copy " + from.resolved + " to " + to.link + ": " + error.what());
    }
    platform::write_file(to.link, bytes, platform::WriteMode::ReplaceName);
}

bool path_exists(const NormalizedPath& path) {
    // Follows links, so a link whose target is missing counts as absent.
    return platform::file_status(path.resolved, platform::Links::Follow).has_value();
}

nlohmann::json file_metadata(const NormalizedPath& path) {
    // Two lookups: the unfollowed one only answers isSymlink, and every other field describes what
    // the path leads to.
    const auto link = platform::file_status(path.link, platform::Links::NotFollowed);
    if (!link) fail("cannot read the metadata of", path.link);
    const auto target = platform::file_status(path.resolved, platform::Links::Follow);
    if (!target) fail("cannot read the metadata of", path.resolved);
    // Without a recorded birth time the last change is the closest honest answer.
    const std::uint64_t created = target->created ? target->created->ms() : target->modified.ms();
    return nlohmann::json{
        {"accessedAtMs", target->accessed.ms()},
        {"createdAtMs", created},
        {"modifiedAtMs", target->modified.ms()},
        {"isDir", target->kind == platform::FileKind::Directory},
        {"isFile", target->kind == platform::FileKind::Regular},
        {"isSymlink", link->kind == platform::FileKind::Link},
        {"size", target->size},
        {"permissions", {{"readonly", (target->permissions & 0222) == 0}}},
        {"fileAttributes", 0},
    };
}

}  // namespace kartello::host
