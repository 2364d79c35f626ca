#pragma once
// A command body that cannot finish throws CommandError; the dispatcher turns its text into the rejection.
#include <stdexcept>
#include <string>

namespace kartello::core {

class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kartello::core
