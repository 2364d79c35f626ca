/*
 * Support for installing an update from a private work folder: a checked private folder, a copy of
 * a plain file into a file that did not exist, a blocking run of a program, and a fresh uniquely
 * named folder. Failures throw std::runtime_error naming the step and the system's reason.
 */
#include "platform/private_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kartello::platform {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

}  // namespace

// The work root must be a real folder of the running user that nobody else may write: only then can nothing
// change the copy between its check and its installation.
void require_private_folder(const std::string& path) {
    // An existing path passes here; lstat below decides whether it is acceptable.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create " + path, errno);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) fail("cannot read " + path, errno);
    // Mask 022 catches write bits for group or others: mode 0775 fails and 0755 passes.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0)
        throw std::runtime_error(path + " is not a folder that only this user may write");
}

void copy_plain_file(const std::string& from, const std::string& to) {
    // O_NOFOLLOW refuses a link as the source, and fstat on the open descriptor checks the very
    // file that is read.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) fail("cannot read the update " + from, errno);
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        throw std::runtime_error("the update " + from + " is not a plain file");
    }
    // O_EXCL fails if the destination exists, so the copy never writes into an existing file.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        fail("cannot write " + to, error);
    }
    std::vector<char> buffer(1 << 16);
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        // Short writes continue from where they stopped; EINTR retries without moving.
        for (ssize_t done = 0; done < n && error == 0;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR) error = errno;
            if (w > 0) done += w;
        }
        if (error != 0) break;
    }
    ::close(in);
    // A close error counts only when nothing failed before, so the first reason is the one
    // reported.
    if (::close(out) != 0 && error == 0) error = errno;
    if (error != 0) fail("cannot copy the update to " + to, error);
}

int run_and_wait(const std::vector<std::string>& argv) {
    std::vector<char*> c_argv;
    for (const auto& arg : argv) c_argv.push_back(const_cast<char*>(arg.c_str()));
    c_argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) fail("cannot start " + argv[0], errno);
    // execv does not search PATH, so argv[0] must be a path; exit code 127 marks a program that
    // could not be run.
    if (pid == 0) {
        ::execv(argv[0].c_str(), c_argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) fail("cannot wait for " + argv[0], errno);
    // A child ended by a signal reports 128 plus the signal's number, as shells do: SIGTERM (15)
    // gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string make_private_folder(const std::string& parent, const std::string& prefix) {
    // mkdtemp replaces the six X's in place and creates the folder with mode 0700.
    std::string folder = parent + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(folder.data())) fail("cannot create a folder in " + parent, errno);
    return folder;
}

}  // namespace kartello::platform
