#include "host/file_service.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/safe_write.hpp"

namespace kartello::host {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error = errno) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read", path);
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) fail("cannot read", path);
    return contents.str();
}

nlohmann::json list_dir(const std::string& shown, const std::string& real, bool recursive) {
    std::error_code error;
    fs::directory_iterator it(real, error);
    if (error) throw std::runtime_error("cannot list " + shown + ": " + error.message());
    std::vector<nlohmann::json> entries;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        nlohmann::json item{{"name", name}, {"path", shown == "/" ? "/" + name : shown + "/" + name}};
        // Symbolic links are listed but never followed, so a listing cannot loop or leave the folder.
        if (recursive && entry.is_directory(error) && !entry.is_symlink(error))
            item["children"] = list_dir(item["path"].get<std::string>(), entry.path().string(), true);
        entries.push_back(std::move(item));
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a["name"].template get<std::string>() < b["name"].template get<std::string>();
    });
    return nlohmann::json(std::move(entries));
}

std::uint64_t ms_of(const struct statx_timestamp& time) {
    if (time.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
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
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string result(encoded);
    g_free(encoded);
    return result;
}

void write_text_file(const NormalizedPath& path, const std::string& contents) {
    platform::write_file(path.resolved, contents, platform::WriteMode::Replace);
}

void create_dir(const NormalizedPath& path, bool recursive) {
    if (recursive) {
        std::error_code error;
        fs::create_directories(path.resolved, error);
        if (error) throw std::runtime_error("cannot create " + path.resolved + ": " + error.message());
        return;
    }
    if (mkdir(path.resolved.c_str(), 0777) != 0) fail("cannot create", path.resolved);
}

void remove_file(const NormalizedPath& path) {
    struct stat info;
    if (lstat(path.link.c_str(), &info) != 0) fail("cannot remove", path.link);
    if (S_ISDIR(info.st_mode)) fail("cannot remove", path.link, EISDIR);
    if (unlink(path.link.c_str()) != 0) fail("cannot remove", path.link);
}

void remove_dir(const NormalizedPath& path, bool recursive) {
    if (!recursive) {
        if (rmdir(path.resolved.c_str()) != 0) fail("cannot remove", path.resolved);
        return;
    }
    struct stat info;
    if (lstat(path.resolved.c_str(), &info) != 0) fail("cannot remove", path.resolved);
    if (!S_ISDIR(info.st_mode)) fail("cannot remove", path.resolved, ENOTDIR);
    std::error_code error;
    fs::remove_all(path.resolved, error);  // does not follow symbolic links inside
    if (error) throw std::runtime_error("cannot remove " + path.resolved + ": " + error.message());
}

void rename_path(const NormalizedPath& from, const NormalizedPath& to) {
    if (rename(from.link.c_str(), to.link.c_str()) != 0) fail("cannot rename", from.link + " to " + to.link);
}

void copy_file(const NormalizedPath& from, const NormalizedPath& to) {
    std::error_code error;
    fs::copy_file(from.resolved, to.resolved, fs::copy_options::overwrite_existing, error);
    if (error) throw std::runtime_error("cannot copy " + from.resolved + " to " + to.resolved + ": " + error.message());
}

bool path_exists(const NormalizedPath& path) {
    struct stat info;
    return stat(path.resolved.c_str(), &info) == 0;
}

nlohmann::json file_metadata(const NormalizedPath& path) {
    struct statx target, link;
    if (statx(AT_FDCWD, path.link.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &link) != 0)
        fail("cannot read the metadata of", path.link);
    if (statx(AT_FDCWD, path.resolved.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &target) != 0)
        fail("cannot read the metadata of", path.resolved);
    // Without a recorded birth time the last change is the closest honest answer.
    const std::uint64_t created = (target.stx_mask & STATX_BTIME) ? ms_of(target.stx_btime) : ms_of(target.stx_mtime);
    return nlohmann::json{
        {"accessedAtMs", ms_of(target.stx_atime)},
        {"createdAtMs", created},
        {"modifiedAtMs", ms_of(target.stx_mtime)},
        {"isDir", S_ISDIR(target.stx_mode)},
        {"isFile", S_ISREG(target.stx_mode)},
        {"isSymlink", S_ISLNK(link.stx_mode)},
        {"size", static_cast<std::uint64_t>(target.stx_size)},
        {"permissions", {{"readonly", (target.stx_mode & 0222) == 0}}},
        {"fileAttributes", 0},
    };
}

}  // namespace kartello::host
