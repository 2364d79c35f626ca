/*
 * Builds Windows command lines by the C runtime's quoting rules, for example to start Explorer
 * with a file selected.
 */
#include "platform/file_manager.hpp"

namespace kartello::platform {

namespace {

void append_argument(std::string& line, const std::string& arg) {
    // Backslashes are counted and written only once the next character is known: before a '"' they
    // are doubled plus one, so a\"b becomes a\\\"b; before anything else they are left unchanged.
    const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    if (quote) line += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    // Backslashes just before the closing quote would escape it.
    line.append(quote ? backslashes * 2 : backslashes, '\\');
    if (quote) line += '"';
}

}  // namespace

// The program name is put in quotes but is not escaped.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    std::string line;
    line += '"';
    line += program;
    line += '"';
    for (const auto& arg : args) {
        line += ' ';
        append_argument(line, arg);
    }
    return line;
}

std::string explorer_select_command_line(const std::string& path) {
    // "/select," and the path are separate arguments, so a path with spaces is quoted on its own.
    return windows_command_line("explorer", {"/select,", path});
}

}  // namespace kartello::platform
