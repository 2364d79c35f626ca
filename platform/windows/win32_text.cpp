/*
 * Converts between the program's UTF-8 strings and the UTF-16 strings Win32 takes, turns system
 * error codes into text, and trims path separators. Both conversions first ask the API for the
 * length they need, then convert into a string of exactly that length.
 */
#include "platform/windows/win32_text.hpp"

#include <windows.h>

#include <stdexcept>

namespace kartello::platform::windows {

std::wstring to_wide(const std::string& utf8) {
    // Empty input returns at once, because the API reports a length of 0 for it, which would be
    // read as failure.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail the length query, so bad input throws
    // instead of being silently replaced.
    if (length <= 0) throw std::runtime_error("not valid UTF-8: " + utf8);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string to_utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    // Unlike to_wide, a failed length query here yields an empty string rather than an exception.
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string system_message(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    // Trailing line breaks and spaces are stripped so the message can be embedded in a longer
    // sentence.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    // An unknown code still gives a message, such as "system error 12345".
    if (message.empty()) return "system error " + std::to_string(error);
    return to_utf8(message);
}

std::string without_trailing_separator(std::string path) {
    // "C:\dir\\" becomes "C:\dir", while "C:\" and a lone "/" stay as they are.
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') && !(path.size() == 3 && path[1] == ':'))
        path.pop_back();
    return path;
}

}  // namespace kartello::platform::windows
