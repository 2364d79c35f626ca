/*
 * Installs a signed package. After checking that the path is absolute and parsing the key, it
 * makes a fresh private folder under work_root, copies the package there, verifies the copy's
 * signature and runs apt-get on that copy. Verification follows the copy, so the file installed is
 * the one checked. The work folder is removed on success and on each error caught here, and other
 * runtime_errors are rethrown as UpdateError. A nonzero installer status is returned, not thrown.
 */
#include "host/update_install.hpp"

#include <filesystem>

#include "host/minisign_verify.hpp"
#include "host/update_manifest.hpp"
#include "platform/private_copy.hpp"

namespace kartello::host {

int install_update_package(const std::string& package, const std::string& signature, const std::string& public_key,
                           const PrivilegedInstall& programs) {
    if (package.empty() || package.front() != '/')
        throw UpdateError("the update's path " + package + " is not absolute");
    const MinisignPublicKey key = parse_minisign_public_key(public_key);
    std::string work;
    try {
        platform::require_private_folder(programs.work_root);
        work = platform::make_private_folder(programs.work_root, "update-");
    } catch (const std::runtime_error& error) {
        throw UpdateError(error.what());
    }
    const std::string copy = work + "/kartello-update.deb";
    int status = 0;
    try {
        platform::copy_plain_file(package, copy);
        verify_minisign_file(copy, signature, key);
        // "--" ends apt-get's options, so the copy's path cannot be read as one.
        status = platform::run_and_wait({programs.apt_get, "install", "-y", "--no-remove", "--", copy});
    } catch (const UpdateError&) {
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
        throw;
    } catch (const std::runtime_error& error) {
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
        throw UpdateError(error.what());
    }
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return status;
}

}  // namespace kartello::host
