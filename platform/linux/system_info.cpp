#include "platform/system_info.hpp"

#include <sys/utsname.h>

namespace kartello::platform {

std::string system_version() {
    struct utsname name {};
    if (uname(&name) != 0) return "";
    return name.release;
}

}  // namespace kartello::platform
