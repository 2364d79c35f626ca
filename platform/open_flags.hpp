#pragma once
// What every ::open of this program adds to its flags.
#include <fcntl.h>

namespace kartello::platform {

// The bytes exactly as stored (on Windows the C library would otherwise turn "\r\n" into "\n" on reading, "\n"
// into "\r\n" on writing, and stop at a Ctrl-Z byte), and a descriptor no child started meanwhile inherits.
#ifdef _WIN32
inline constexpr int open_flags = O_BINARY | O_NOINHERIT;
#else
inline constexpr int open_flags = O_CLOEXEC;
#endif

}  // namespace kartello::platform
