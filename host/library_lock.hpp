#pragma once
// One window per library. The window holds a lock on the library's root folder for as long as it runs; a second
// start finds it held, asks the running window to come to the front, and ends without touching the library.
// The lock goes with the process, however it ends, and is never inherited by the programs it starts.
#include <memory>
#include <string>

namespace kartello::host {

class LibraryLock {
public:
    // Creates the root folder (and its parents) when missing and takes its lock. Null when another process holds
    // it. Throws std::runtime_error when the folder cannot be made or opened.
    static std::unique_ptr<LibraryLock> take(const std::string& root);
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

    // Lets the lock go early (a relaunch starts the next window before this one has ended).
    void release();

    // Where the holder listens for a second start's request to come to the front: an abstract local socket
    // named after the folder's identity, so one library has one name whatever path leads to it.
    const std::string& raise_name() const { return raise_name_; }

private:
    LibraryLock(int fd, std::string raise_name) : fd_(fd), raise_name_(std::move(raise_name)) {}
    int fd_ = -1;
    std::string raise_name_;
};

// The raise name of the library at `root` (empty when the folder cannot be read).
std::string library_raise_name(const std::string& root);

}  // namespace kartello::host
