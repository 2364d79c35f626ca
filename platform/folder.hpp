#pragma once
// An open folder: its names listed, and the names in it looked up, through the folder itself rather than its
// path, so a folder renamed or replaced meanwhile is still the one that was opened.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_error.hpp"
#include "platform/file_status.hpp"

namespace kartello::platform {

struct FolderEntry {
    std::string name;
    // As the listing says; empty when the file system does not say (ask status() then).
    std::optional<FileKind> kind;
};

class Folder {
public:
    // Opens the folder at `path`, following links. Throws FileError.
    explicit Folder(const std::string& path);
    // Opens the folder `name` inside `parent`, not through a link. Throws FileError.
    Folder(const Folder& parent, const std::string& name);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Every name but "." and "..", in the order the file system gives; each call lists from the start, and a
    // read the system refuses ends the list there. One listing at a time; status() may be asked from any thread
    // meanwhile.
    std::vector<FolderEntry> entries();

    // The status of the name `name` in this folder; errno says why when empty.
    std::optional<FileStatus> status(const std::string& name, Links links) const;

private:
    explicit Folder(int fd);

    struct Listing;
    std::unique_ptr<Listing> listing_;  // the system's reading state; it holds `fd_` open
    int fd_ = -1;
    bool listed_ = false;
};

}  // namespace kartello::platform
