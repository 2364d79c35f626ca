#include "platform/console.hpp"

namespace kartello::platform {

// Linux streams already carry bytes as written.
void prepare_standard_streams() {}

}  // namespace kartello::platform
