#include "host/update_installer.hpp"

namespace kartello::host {
namespace {

// $1 the package, $2 the program to start afterwards, $3 the download folder. apt-get runs unattended (the
// step has no terminal) but never removes another package to make room: it stops instead. The application
// starts again whatever the outcome, so a refused prompt leaves the user with the version they had.
constexpr const char* script = R"sh(pkexec /usr/bin/apt-get install -y --no-remove "$1"
status=$?
[ "$status" -eq 0 ] || echo "kartello: the update was not installed (apt-get ended with $status)" >&2
rm -rf -- "$3"
exec "$2"
)sh";

}  // namespace

std::vector<std::string> installer_step(const std::string& package, const std::string& relaunch,
                                        const std::string& download_dir) {
    return {"/bin/sh", "-c", script, "kartello-update", package, relaunch, download_dir};
}

}  // namespace kartello::host
