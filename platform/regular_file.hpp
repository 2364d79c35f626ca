#pragma once
// A regular file opened for reading. Its kind is checked before it is opened (opening a folder fails on Windows
// with a misleading "Permission denied") and again on what was opened, so a folder, a device or a pipe is refused
// as "not a regular file".
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_error.hpp"

namespace kartello::platform {

class RegularFile {
public:
    // Throws FileError.
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // The size when the file was opened.
    std::uint64_t size() const { return size_; }

    // Copies up to `n` bytes at `offset` into `buffer` and answers how many: fewer only at the end of the file.
    // Throws FileError.
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t n);

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace kartello::platform
