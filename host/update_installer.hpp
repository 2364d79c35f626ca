#pragma once
// The installer step of a verified update on Linux: a small detached shell step, run as the user, that hands
// exactly the verified package to the system's package installer behind the desktop's privilege prompt, removes
// the download folder and starts the application again.
#include <string>
#include <vector>

namespace kartello::host {

// The command line of the step. The paths travel as arguments, never as part of the script's text.
std::vector<std::string> installer_step(const std::string& package, const std::string& relaunch,
                                        const std::string& download_dir);

}  // namespace kartello::host
