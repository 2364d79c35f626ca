#pragma once
// A file made new for this program alone: readable and writable by its owner only, never created through a link
// nor over a name that exists. Written piece by piece; removed again unless kept.
#include <cstddef>
#include <string>

#include "platform/file_error.hpp"

namespace kartello::platform {

class NewFile {
public:
    // Throws FileError.
    explicit NewFile(std::string path);
    // Closes and removes the file unless it was kept.
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Appends all `n` bytes; false when the system refused some.
    bool write(const char* data, std::size_t n);

    // Closes the file and leaves it in place. A close that fails may have lost data: the file is removed then and
    // FileError thrown.
    void keep();

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace kartello::platform
