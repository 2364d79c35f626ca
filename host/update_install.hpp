#pragma once
// The privileged half of an update on Linux, run as root through the desktop's privilege prompt: the package the
// user's process downloaded (and checked) is copied into a folder that only root can write, its signature is
// checked again there against the key built into this program, and only that copy goes to the package
// installer. Nothing the user's processes can change after the check reaches the installer.
#include <string>

namespace kartello::host {

struct PrivilegedInstall {
    std::string apt_get = "/usr/bin/apt-get";
    // Where the copy is made: a folder of the running (root) user that nobody else may write.
    std::string work_root = "/var/cache/kartello";
};

// Copies `package` (an absolute path; a link there is refused), verifies the copy against `signature` (minisign,
// Base64) with `public_key` (Base64 of the key file), and runs the package installer on the copy; the copy is
// removed afterwards. Answers the installer's exit status; throws UpdateError when it does not get that far.
int install_update_package(const std::string& package, const std::string& signature, const std::string& public_key,
                           const PrivilegedInstall& programs);

}  // namespace kartello::host
