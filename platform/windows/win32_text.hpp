#pragma once
// Text at the Win32 boundary: UTF-8 inside the program, UTF-16 towards the system.
#include <string>

namespace kartello::platform::windows {

std::wstring to_wide(const std::string& utf8);
std::string to_utf8(const std::wstring& wide);

// The system's description of a Win32 error code (or HRESULT), without the trailing line break.
std::string system_message(unsigned long error);

// Drops trailing '\' and '/' except the one after a drive ("C:\").
std::string without_trailing_separator(std::string path);

}  // namespace kartello::platform::windows
