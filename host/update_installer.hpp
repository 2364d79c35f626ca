#pragma once
// The installer step of a verified update on Linux: a small detached shell step, run as the user, that asks the
// desktop's privilege prompt (pkexec, by its absolute path) to run the privileged install program on the package,
// removes the download folder and starts the application again. The privileged program copies the package where
// only root can write and checks it again there before it installs it.
#include <string>
#include <vector>

namespace kartello::host {

struct InstallerPrograms {
    std::string pkexec = "/usr/bin/pkexec";
    std::string install;  // the privileged install program (kartello-update-install), an absolute path
    long wait_for = 0;    // the application's process id: the new version starts once it has ended (0: at once)
};

// The command line of the step. The paths and the signature travel as arguments, never as part of the script's
// text; the package path is made absolute and given after "--", so no name can pass for an option. Throws
// std::runtime_error when the package's path cannot be made absolute.
std::vector<std::string> installer_step(const std::string& package, const std::string& signature,
                                        const std::string& relaunch, const std::string& download_dir,
                                        const InstallerPrograms& programs);

}  // namespace kartello::host
