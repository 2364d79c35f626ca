#pragma once
// A lock on a folder for the life of the process: held by one process at a time, gone with the process however it
// ends, never inherited by the programs it starts.
#include <memory>
#include <string>

namespace kartello::platform {

class FolderLock {
public:
    // Creates the folder (and its parents) when missing and takes its lock. Null when another process holds it.
    // Throws std::runtime_error when the folder cannot be made or opened.
    static std::unique_ptr<FolderLock> take(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Lets the lock go before the process ends.
    void release();

    // The folder's identity, the same whatever path leads to it ("<device>-<inode>").
    const std::string& identity() const { return identity_; }

private:
    FolderLock(int fd, std::string identity) : fd_(fd), identity_(std::move(identity)) {}
    int fd_ = -1;
    std::string identity_;
};

// The identity of the folder at `path`, as FolderLock::identity gives it; empty when it cannot be read.
std::string folder_identity(const std::string& path);

}  // namespace kartello::platform
