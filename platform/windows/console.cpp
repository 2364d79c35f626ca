/*
 * Binary mode stops the C library turning each line feed into CR LF; the console then shows UTF-8
 * bytes.
 */
#include "platform/console.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace kartello::platform {

void prepare_standard_streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

bool standard_error_is_terminal() { return ::_isatty(_fileno(stderr)) != 0; }

}  // namespace kartello::platform
