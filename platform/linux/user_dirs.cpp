/*
 * Finds the user's documents, configuration and temporary folders through GLib, and the running
 * executable's path and folder through /proc/self/exe. Every folder answer has its trailing
 * slashes removed, though a lone root slash stays. create_config_dir makes the configuration
 * folder and its parents with mode 0700, and throws with the system's reason when it cannot.
 */
#include "platform/user_dirs.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace kartello::platform {
namespace {

std::string without_trailing_separator(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string documents_dir() {
    // GLib caches the user-dirs file on first use; tests that move HOME start a fresh process.
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); dir && *dir)
        return without_trailing_separator(dir);
    return without_trailing_separator(std::string(g_get_home_dir()) + "/Documents");
}

std::string config_dir() { return without_trailing_separator(g_get_user_config_dir()); }

void create_config_dir() {
    const std::string dir = config_dir();
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
        throw std::runtime_error("cannot create the configuration folder " + dir + ": " + std::strerror(errno));
}

std::string temp_dir() { return without_trailing_separator(g_get_tmp_dir()); }

std::string executable_path() {
    char buffer[PATH_MAX];
    // readlink does not end the text with a zero, so the length it answers is what bounds the
    // string.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) throw std::runtime_error("cannot find the running executable");
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string executable_dir() {
    const std::string path = executable_path();
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace kartello::platform
