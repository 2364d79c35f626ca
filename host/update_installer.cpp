#include "host/update_installer.hpp"

#include <filesystem>
#include <stdexcept>

namespace kartello::host {
namespace {

// $1 the package, $2 the program to start afterwards, $3 the download folder, $4 pkexec, $5 the privileged install
// program, $6 the signature, $7 the application's process to wait for before starting again (0: none). The application
// starts again whatever the outcome, so a refused prompt leaves the user with the version they had.
constexpr const char* script = R"sh("$4" "$5" -- "$1" "$6"
status=$?
[ "$status" -eq 0 ] || echo "kartello: the update was not installed (the install step ended with $status)" >&2
rm -rf -- "$3"
# The new version takes the library only once this one has let it go (at most 10 s; an ended process that nobody
# has reaped yet holds nothing).
i=0
while [ "${7:-0}" -gt 0 ] && [ "$i" -lt 100 ] && kill -0 "$7" 2>/dev/null; do
  case "$(cut -d' ' -f3 "/proc/$7/stat" 2>/dev/null)" in Z) break ;; esac
  sleep 0.1
  i=$((i + 1))
done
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
            signature,
            std::to_string(programs.wait_for)};
}

}  // namespace kartello::host
