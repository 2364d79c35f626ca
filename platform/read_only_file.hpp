#pragma once
// A file opened for reading that is never reached through a symbolic link at its name: read from start to end
// in pieces, or mapped whole into memory without a copy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_error.hpp"

namespace kartello::platform {

class ReadOnlyFile {
public:
    // Throws FileError (a link at the name: "Too many levels of symbolic links").
    explicit ReadOnlyFile(const std::string& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // True for a regular file; false for anything else, and when the system cannot say.
    bool is_regular() const { return regular_; }
    // The size when the file was opened.
    std::uint64_t size() const { return size_; }

    // Copies the next bytes, up to `n`, into `buffer` and answers how many: 0 at the end. Throws FileError.
    std::size_t read(void* buffer, std::size_t n);

    // The whole file as it was opened, mapped read-only; valid until the file is closed. Throws FileError.
    std::string_view map();

private:
    int fd_ = -1;
    bool regular_ = false;
    std::uint64_t size_ = 0;
    void* mapped_ = nullptr;
};

}  // namespace kartello::platform
