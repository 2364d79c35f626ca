/*
 * Reads the fixture scanners' configuration: read_config_file loads the text from the first folder
 * on a ':'-separated search path that has the file, and parse_config turns that text into one
 * DeviceConfig per "[device NAME]" section. Parsing goes line by line, and each key line updates
 * the most recently opened device, so lines before the first header are dropped. Values are
 * trimmed, lists are split on '|', and numbers that do not parse fall back to a default chosen per
 * key.
 */
#include "tools/tests/fixture_backend/fixture_config.hpp"

#include <fstream>
#include <sstream>

namespace kartello::tools::fixture {
namespace {

// Strips only spaces, tabs and '\r', so a file with CRLF line endings parses like one with LF; the
// result is a view into the caller's storage.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Empty entries are dropped after trimming, so "A | |B|" gives {"A", "B"} and an empty value gives
// an empty list.
std::vector<std::string> split_list(std::string_view s) {
    std::vector<std::string> out;
    while (!s.empty()) {
        const size_t bar = s.find('|');
        const auto part = trim(s.substr(0, bar));
        if (!part.empty()) out.emplace_back(part);
        // Without this break, remove_prefix(npos + 1) would wrap to remove_prefix(0) and the loop
        // would never end.
        if (bar == std::string_view::npos) break;
        s.remove_prefix(bar + 1);
    }
    return out;
}

// std::stoi reads a leading number and ignores the rest, so "16px" gives 16; text with no leading
// number, or a number beyond int range, throws and yields the fallback.
int to_int(std::string_view s, int fallback) {
    try {
        return std::stoi(std::string(s));
    } catch (...) {
        return fallback;
    }
}

}  // namespace

std::vector<DeviceConfig> parse_config(std::string_view text) {
    std::vector<DeviceConfig> devices;
    std::istringstream in{std::string(text)};
    std::string raw;
    while (std::getline(in, raw)) {
        // raw owns the characters, so the view stays valid only for this iteration.
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::string_view prefix = "[device ";
            // Other bracketed lines, including "[device]" without the space, are skipped and do
            // not start a section, so keys that follow them still go to the previous device.
            if (line.substr(0, prefix.size()) == prefix && line.back() == ']') {
                DeviceConfig device;
                device.name = std::string(trim(line.substr(prefix.size(), line.size() - prefix.size() - 1)));
                if (!device.name.empty()) devices.push_back(std::move(device));
            }
            continue;
        }
        // Keys before any header have no device to go to.
        if (devices.empty()) continue;
        DeviceConfig& d = devices.back();
        const size_t space = line.find_first_of(" \t");
        const std::string_view key = line.substr(0, space);
        // The key ends at the first space or tab and the value keeps its inner spaces, so "page
        // /p/a b.png" stores "/p/a b.png"; a bare key gets an empty value.
        const std::string_view value = space == std::string_view::npos ? std::string_view{} : trim(line.substr(space));
        // Keys match exactly and are case-sensitive, and a repeated key overwrites the earlier
        // value except page, which appends. busy is true only for "yes", source_settable is false
        // only for "no", and depth is 8 for anything but 16 (e.g. "12" gives 8).
        if (key == "vendor") d.vendor = value;
        else if (key == "model") d.model = value;
        else if (key == "type") d.type = value;
        else if (key == "sources") d.sources = split_list(value);
        else if (key == "busy") d.busy = value == "yes";
        else if (key == "source_settable") d.source_settable = value != "no";
        else if (key == "modes") d.modes = split_list(value);
        else if (key == "resolution") d.resolution = value;
        else if (key == "frames") d.separate_frames = value == "separate";
        else if (key == "depth") d.depth = to_int(value, 8) == 16 ? 16 : 8;
        else if (key == "unknown_length") d.unknown_length = value == "yes";
        else if (key == "jam_after") d.jam_after = to_int(value, -1);
        else if (key == "stall_after") d.stall_after = to_int(value, -1);
        else if (key == "line_delay_ms") d.line_delay_ms = to_int(value, 0);
        else if (key == "turn_file") d.turn_file = value;
        else if (key == "page") d.pages.emplace_back(value);
    }
    return devices;
}

std::string read_config_file(const char* sane_config_dir, const std::string& file_name) {
    // A null pointer is handled like an unset variable.
    std::string dirs = sane_config_dir ? sane_config_dir : "";
    // As in SANE itself: unset, or a list ending in ':', also searches the system folder.
    if (dirs.empty() || dirs.back() == ':') dirs += "/etc/sane.d";
    std::istringstream list(dirs);
    std::string dir;
    // Empty segments, such as the middle of "a::b", are skipped by the check below.
    while (std::getline(list, dir, ':')) {
        if (dir.empty()) continue;
        std::ifstream file(dir + "/" + file_name);
        // A missing or unreadable file moves on to the next folder.
        if (!file) continue;
        std::ostringstream text;
        text << file.rdbuf();
        // The first folder with the file wins; an empty file also returns "", which callers cannot
        // tell from no file.
        return text.str();
    }
    return {};
}

}  // namespace kartello::tools::fixture
