// kartello-update-install: the step of an update that runs as root, started by the privilege prompt as
//   kartello-update-install -- /absolute/path/of/the/package.deb <minisign signature, Base64>
// It checks the package again, in a folder only root can write, against the key built into it, and installs that
// copy. Its exit status is the package installer's, or 1 when it did not get that far.
#include <cstdlib>
#include <iostream>
#include <string>

#include "host/update_install.hpp"

#ifndef KARTELLO_UPDATE_PUBKEY
#define KARTELLO_UPDATE_PUBKEY ""
#endif

int main(int argc, char** argv) {
    if (argc != 4 || std::string(argv[1]) != "--") {
        std::cerr << "usage: kartello-update-install -- PACKAGE SIGNATURE\n";
        return 1;
    }
    kartello::host::PrivilegedInstall programs;
    std::string key = KARTELLO_UPDATE_PUBKEY;
#ifdef KARTELLO_TEST_HOOKS
    // Test builds only (the real prompt clears the environment anyway): the tests stand in for the package
    // installer and root's folder, and sign with a key of their own.
    if (const char* apt = std::getenv("KARTELLO_TEST_APT_GET")) programs.apt_get = apt;
    if (const char* root = std::getenv("KARTELLO_TEST_UPDATE_ROOT")) programs.work_root = root;
    if (const char* test_key = std::getenv("KARTELLO_UPDATE_PUBKEY")) key = test_key;
#endif
    try {
        return kartello::host::install_update_package(argv[2], argv[3], key, programs);
    } catch (const std::exception& error) {
        std::cerr << "kartello-update-install: the update was not installed: " << error.what() << "\n";
        return 1;
    }
}
