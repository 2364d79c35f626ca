#include "host/update_installer.hpp"

#include <filesystem>
#include <stdexcept>

namespace kartello::host {
namespace {

// $1 the package, $2 the program to start afterwards, $3 the download folder, $4 pkexec, $5 the privileged install
// program, $6 the signature. The application starts again whatever the outcome, so a refused prompt leaves the
// user with the version they had.
constexpr const char* script = R"sh("$4" "$5" -- "$1" "$6"
status=$?
[ "$status" -eq 0 ] || echo "kartello: the update was not installed (the install step ended with $status)" >&2
rm -rf -- "$3"
exec "$2"
)sh";

std::string absolute(const std::string& path) {
    std::error_code error;
    const auto made = std::filesystem::absolute(path, error);
    if (error) throw std::runtime_error("cannot make " + path + " absolute: " + error.message());
    return made.lexically_normal().string();
}

}  // namespace

std::vector<std::string> installer_step(const std::string& package, const std::string& signature,
                                        const std::string& relaunch, const std::string& download_dir,
                                        const InstallerPrograms& programs) {
    return {"/bin/sh",
            "-c",
            script,
            "kartello-update",
            absolute(package),
            relaunch,
            absolute(download_dir),
            programs.pkexec,
            programs.install,
            signature};
}

}  // namespace kartello::host
