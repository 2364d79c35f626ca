#include "platform/console.hpp"

#include <unistd.h>

namespace kartello::platform {

// Linux streams already carry bytes as written.
void prepare_standard_streams() {}

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace kartello::platform
