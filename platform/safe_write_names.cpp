/*
 * Recognizes the program's temporary file names in two ways. One is a known prefix followed by
 * exactly six ASCII letters or digits. The other is the older ".<name>.<digits>-<digits>.tmp"
 * form. WriteError builds its message from strerror. The settings check narrows the general check
 * to the prefixes used beside the settings file.
 */
#include "platform/safe_write.hpp"

#include <cstring>

namespace kartello::platform {
namespace {

bool is_alnum_run(std::string_view text, std::size_t count) {
    if (text.size() != count) return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool is_digit_run(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

WriteError::WriteError(const std::string& path, int error)
    : std::runtime_error("cannot write " + path + ": " + std::strerror(error)), error_(error) {}

bool is_own_temporary_name(std::string_view name) {
    if (starts_with(name, temporary_name_prefix)) return is_alnum_run(name.substr(temporary_name_prefix.size()), 6);
    if (starts_with(name, ".kartello-page-")) return is_alnum_run(name.substr(15), 6);
    for (const std::string_view settings : {"vendaro.conf.", "kartello.conf."})
        if (starts_with(name, settings)) return is_alnum_run(name.substr(settings.size()), 6);
    // ".<picture name>.<random>-<counter>.tmp", as the edit commands wrote them.
    if (name.size() > 8 && name[0] == '.' && name.substr(name.size() - 4) == ".tmp") {
        // The middle drops the leading dot and ".tmp": ".a.jpg.12-3.tmp" gives "a.jpg.12-3". The
        // last dash is at 8, the dot before it at 5, which encloses "12", and both runs are
        // digits.
        const std::string_view middle = name.substr(1, name.size() - 5);
        const auto dash = middle.rfind('-');
        if (dash == std::string_view::npos) return false;
        const auto dot = middle.rfind('.', dash);
        // A dot at 0 would leave no picture name before the digits.
        if (dot == std::string_view::npos || dot == 0) return false;
        return is_digit_run(middle.substr(dot + 1, dash - dot - 1)) && is_digit_run(middle.substr(dash + 1));
    }
    return false;
}

bool is_own_settings_temporary_name(std::string_view name) {
    return is_own_temporary_name(name) && (starts_with(name, temporary_name_prefix) ||
                                           starts_with(name, "vendaro.conf.") || starts_with(name, "kartello.conf."));
}

}  // namespace kartello::platform
