#include "print_value.hpp"

namespace kartello::core {

void print_value(const std::string& label, std::uint32_t value, std::ostream& out) {
    // Built first and written once, so a line is never interleaved with other output.
    out << (label + " : " + std::to_string(value) + "\n") << std::flush;
}

}  // namespace kartello::core
