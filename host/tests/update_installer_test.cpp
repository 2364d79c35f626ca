// The installer step, run for real with a stand-in privilege helper first on PATH: exactly the given package
// goes to the package installer, the download folder is removed, and the application starts again.
#include <gtest/gtest.h>
#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/update_installer.hpp"

namespace kartello::host {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_program(const fs::path& path, const std::string& text) {
    std::ofstream(path) << "#!/bin/sh\n" << text;
    fs::permissions(path, fs::perms::owner_all);
}

TEST(UpdateInstaller, HandsExactlyThePackageToThePackageInstallerThenStartsTheAppAgain) {
    char pattern[] = "/tmp/kartello-installer-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    const fs::path log = root / "log";
    // The stand-in records its arguments one a line and ends with the exit code the case asks for.
    write_program(root / "pkexec",
                  "for a in \"$@\"; do echo \"pkexec: $a\" >> '" + log.string() + "'; done\nexit \"$PKEXEC_EXIT\"\n");
    write_program(root / "kartello", "echo \"started again: $#\" >> '" + log.string() + "'\n");
    struct Case {
        const char* folder;  // names a shell would act on stay plain names
        const char* exit_code;
    };
    const Case cases[] = {{"kartello-update-a1", "0"}, {"kartello $(touch pwned) `id` update;x", "126"}};
    for (const auto& c : cases) {
        fs::remove(log);
        const fs::path dir = root / c.folder;
        fs::create_directories(dir);
        const std::string package = (dir / "kartello-update.deb").string();
        std::ofstream(package) << "package";
        const auto argv = installer_step(package, (root / "kartello").string(), dir.string());
        std::vector<char*> c_argv;
        for (const auto& arg : argv) c_argv.push_back(const_cast<char*>(arg.c_str()));
        c_argv.push_back(nullptr);
        const std::string path = "PATH=" + root.string() + ":/usr/bin:/bin";
        const std::string exit_code = std::string("PKEXEC_EXIT=") + c.exit_code;
        char* env[] = {const_cast<char*>(path.c_str()), const_cast<char*>(exit_code.c_str()), nullptr};
        gint status = -1;
        GError* error = nullptr;
        ASSERT_TRUE(g_spawn_sync(root.c_str(), c_argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                                 &status, &error))
            << (error ? error->message : "");
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << c.folder;
        EXPECT_EQ(read_file(log),
                  "pkexec: /usr/bin/apt-get\npkexec: install\npkexec: -y\npkexec: --no-remove\n"
                  "pkexec: " +
                      package + "\nstarted again: 0\n")
            << c.folder;
        EXPECT_FALSE(fs::exists(dir)) << c.folder;
        EXPECT_FALSE(fs::exists(root / "pwned"));
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace kartello::host
