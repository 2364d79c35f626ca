#include "tools/page_writer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kartello::tools {
namespace {

std::runtime_error io_error(const std::string& what, const std::string& path, int err) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

// Gives `from` the name `to` unless `to` exists. EEXIST when it does.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails the same way on an existing name.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // Neither is supported (some removable media): check, then rename.
  if (::access(to.c_str(), F_OK) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void write_all(int fd, const std::vector<std::uint8_t>& bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw io_error("cannot write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

std::string write_page(const PagePattern& pattern, unsigned long& number, const std::vector<std::uint8_t>& bytes) {
  std::string temp = pattern.directory() + "/.kartello-page-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw io_error("cannot create a file in", pattern.directory(), errno);
  try {
    write_all(fd, bytes, temp);
    if (::fsync(fd) != 0) throw io_error("cannot write", temp, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // mkstemp creates the file private to the owner; a page is an ordinary file.
  ::fchmod(fd, 0666 & ~current_umask());
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw io_error("cannot write", temp, err);
  }
  for (;; ++number) {
    const std::string target = pattern.path_for(number);
    const int err = rename_no_replace(temp, target);
    if (err == 0) {
      ++number;
      return target;
    }
    if (err != EEXIST) {
      ::unlink(temp.c_str());
      throw io_error("cannot save page as", target, err);
    }
  }
}

std::vector<std::string> list_folder(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

}  // namespace kartello::tools
