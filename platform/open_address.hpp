#pragma once
// Opens an address (web page, mail, phone) with the desktop's default program; never waits for it.
#include <string>

namespace kartello::platform {

// Throws std::runtime_error with the desktop's description when no program takes the address.
void open_address(const std::string& address);

}  // namespace kartello::platform
