#pragma once
// A file operation the system refused. The text is the reason alone ("No such file or directory", "not a regular
// file"), for the caller to put into its own message.
#include <stdexcept>
#include <string>

namespace kartello::platform {

class FileError : public std::runtime_error {
public:
    // The reason the C library gives for `error`.
    explicit FileError(int error);
    FileError(int error, const std::string& reason) : std::runtime_error(reason), error_(error) {}
    int error() const { return error_; }

private:
    int error_;
};

}  // namespace kartello::platform
