#pragma once
#include <cstdint>
#include <ostream>
#include <string>

namespace kartello::core {

// Writes "<label> : <value>" and a line end as one line.
void print_value(const std::string& label, std::uint32_t value, std::ostream& out);

}  // namespace kartello::core
