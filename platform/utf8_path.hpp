#pragma once
// Paths travel through the program as UTF-8 text. std::filesystem reads and writes narrow text in the C library's
// code page, which on Windows is not UTF-8 for it (whatever the process's code page): these two conversions say
// UTF-8 explicitly, and are plain copies on Linux.
#include <filesystem>
#include <string>

namespace kartello::platform {

inline std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace kartello::platform
