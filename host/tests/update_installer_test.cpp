// The installer step, run for real with a stand-in privilege prompt: exactly the given package, made absolute and
// after "--", goes to the privileged install program, which installs only a copy it checked where only its user
// can write; a package swapped during the prompt is refused; the download folder is removed and the application
// starts again.
#include <gtest/gtest.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/update_install.hpp"
#include "host/update_installer.hpp"
#include "host/update_manifest.hpp"

namespace kartello::host {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes a shell script that only its owner may read, write or run.
void write_program(const fs::path& path, const std::string& text) {
    std::ofstream(path) << "#!/bin/sh\n" << text;
    fs::permissions(path, fs::perms::owner_all);
}

// Runs argv to completion in cwd with PATH as the only environment variable. Without
// G_SPAWN_SEARCH_PATH, GLib takes argv[0] as given, so the step's first element must be a path.
// The result is the raw wait status, 0 for a normal exit with code 0.
int run(const std::vector<std::string>& argv, const fs::path& cwd, const std::string& path_env) {
    std::vector<char*> c_argv;
    for (const auto& arg : argv) c_argv.push_back(const_cast<char*>(arg.c_str()));
    c_argv.push_back(nullptr);
    const std::string path = "PATH=" + path_env;
    char* env[] = {const_cast<char*>(path.c_str()), nullptr};
    gint status = -1;
    GError* error = nullptr;
    EXPECT_TRUE(g_spawn_sync(cwd.c_str(), c_argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                             &status, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    return status;
}

// installer_step gets the package, the base64 signature, the application to restart, the download
// folder and the prompt command with the install program. The log must show the prompt given
// exactly the install program, "--", the absolute package and the signature, then the application
// started with no arguments. The missing pkexec line, the removed folder and the missing file from
// the folder name's $(touch ...) show that nothing was looked up on PATH and that no name was read
// by a shell.
TEST(UpdateInstaller, HandsTheAbsolutePackageAfterTheEndOfOptionsToTheInstallProgramThenStartsTheAppAgain) {
    char pattern[] = "/tmp/kartello-installer-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    const fs::path log = root / "log";
    // The stand-in prompt records its arguments one a line; none of them is looked up on PATH.
    write_program(root / "prompt", "for a in \"$@\"; do echo \"prompt: $a\" >> '" + log.string() + "'; done\n");
    write_program(root / "kartello", "echo \"started again: $#\" >> '" + log.string() + "'\n");
    write_program(root / "pkexec", "echo 'pkexec found on PATH' >> '" + log.string() + "'\n");
    struct Case {
        const char* folder;  // names a shell would act on stay plain names; a relative one starting with "-"
        bool relative;
    };
    // The cases are a plain folder, one whose name holds shell substitutions and a semicolon, and
    // a relative one whose name begins with "-" like an option.
    const Case cases[] = {{"kartello-update-a1", false},
                          {"kartello $(touch pwned) `id` update;x", false},
                          {"-rf kartello-update-b2", true}};
    for (const auto& c : cases) {
        // Each case starts from an empty log, so the comparison below sees only that run.
        fs::remove(log);
        const fs::path dir = root / c.folder;
        fs::create_directories(dir);
        const std::string package =
            c.relative ? std::string(c.folder) + "/kartello-update.deb" : (dir / "kartello-update.deb").string();
        std::ofstream(dir / "kartello-update.deb") << "package";
        // The relative package is resolved from root, yet the log still expects the absolute path
        // dir / kartello-update.deb.
        fs::current_path(root);
        const auto argv =
            installer_step(package, "U2lnbmF0dXJl", (root / "kartello").string(), c.relative ? c.folder : dir.string(),
                           {(root / "prompt").string(), "/usr/libexec/kartello/kartello-update-install"});
        // root comes first on PATH, where the pkexec script would log a line if it were ever found
        // there.
        EXPECT_EQ(run(argv, root, root.string() + ":/usr/bin:/bin"), 0) << c.folder;
        EXPECT_EQ(read_file(log), "prompt: /usr/libexec/kartello/kartello-update-install\nprompt: --\nprompt: " +
                                      (dir / "kartello-update.deb").string() +
                                      "\nprompt: U2lnbmF0dXJl\nstarted again: 0\n")
            << c.folder;
        EXPECT_FALSE(fs::exists(dir)) << c.folder;
        EXPECT_FALSE(fs::exists(root / "pwned"));
    }
    fs::remove_all(root);
}

// SetUp makes a passwordless minisign key (-W), signs user/signed.deb and keeps the public key and
// signature base64-encoded with GLib. apt-get is a script, and root-only is named as the work
// folder but not created.
class PrivilegedInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kartello-privileged-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "user");
        // The apt-get script logs each argument on its own line and copies its last argument to
        // installed.deb, so that file shows exactly which bytes were handed over.
        write_program(root_ / "apt-get", "for a in \"$@\"; do echo \"$a\" >> '" + (root_ / "apt.log").string() +
                                             "'; done\nfor a in \"$@\"; do last=$a; done\ncp -- \"$last\" '" +
                                             (root_ / "installed.deb").string() + "'\n");
        programs_.apt_get = (root_ / "apt-get").string();
        programs_.work_root = (root_ / "root-only").string();
        const fs::path key = root_ / "key";
        const std::string keygen =
            "minisign -G -W -p '" + (key.string() + ".pub") + "' -s '" + key.string() + "' >/dev/null";
        // These commands need minisign on PATH; a failure stops SetUp and fails the test.
        ASSERT_EQ(std::system(keygen.c_str()), 0);
        public_key_ = base64(read_file(key.string() + ".pub"));
        std::ofstream(root_ / "user/signed.deb") << "the signed package";
        const std::string sign = "minisign -S -W -s '" + key.string() + "' -m '" +
                                 (root_ / "user/signed.deb").string() + "' -x '" + (root_ / "signed.minisig").string() +
                                 "' >/dev/null";
        ASSERT_EQ(std::system(sign.c_str()), 0);
        signature_ = base64(read_file(root_ / "signed.minisig"));
    }
    void TearDown() override { fs::remove_all(root_); }
    static std::string base64(const std::string& text) {
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
        std::string out(encoded);
        g_free(encoded);
        return out;
    }

    fs::path root_;
    PrivilegedInstall programs_;
    std::string public_key_, signature_;
};

// apt-get receives install, -y, --no-remove and "--", then a path inside the work folder instead
// of the user's file, and the installed bytes are the signed ones. Afterwards the work folder is
// empty with mode 0700, read with lstat so a link in its place would not be followed.
TEST_F(PrivilegedInstallTest, InstallsOnlyTheCopyItCheckedWhereOnlyItsUserMayWrite) {
    EXPECT_EQ(install_update_package((root_ / "user/signed.deb").string(), signature_, public_key_, programs_), 0);
    EXPECT_EQ(read_file(root_ / "installed.deb"), "the signed package");
    const std::string log = read_file(root_ / "apt.log");
    EXPECT_EQ(log.substr(0, log.find(programs_.work_root)), "install\n-y\n--no-remove\n--\n");
    // The copy is gone again, its folder kept private.
    EXPECT_TRUE(fs::is_empty(programs_.work_root));
    struct stat info {};
    ASSERT_EQ(::lstat(programs_.work_root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Each case throws UpdateError: bytes changed after signing, a link to a file with the signed
// bytes, a relative path, a work folder with mode 0777, and a work folder that is a link. Since
// apt.log and installed.deb never appear, apt-get never ran.
TEST_F(PrivilegedInstallTest, RefusesASwappedPackageALinkARelativePathAndAForeignWorkFolder) {
    // Swapped for an unsigned one while the prompt was shown.
    std::ofstream(root_ / "user/signed.deb") << "an unsigned package with scripts that run as root";
    EXPECT_THROW(install_update_package((root_ / "user/signed.deb").string(), signature_, public_key_, programs_),
                 UpdateError);
    // A link to another file, even a signed one.
    std::ofstream(root_ / "user/real.deb") << "the signed package";
    fs::create_symlink(root_ / "user/real.deb", root_ / "user/link.deb");
    EXPECT_THROW(install_update_package((root_ / "user/link.deb").string(), signature_, public_key_, programs_),
                 UpdateError);
    EXPECT_THROW(install_update_package("user/real.deb", signature_, public_key_, programs_), UpdateError);
    // A work folder others may write, or a link, is no place for the copy.
    fs::remove_all(programs_.work_root);
    fs::create_directory(programs_.work_root);
    fs::permissions(programs_.work_root, fs::perms::all);
    EXPECT_THROW(install_update_package((root_ / "user/real.deb").string(), signature_, public_key_, programs_),
                 UpdateError);
    fs::remove_all(programs_.work_root);
    fs::create_directory(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", programs_.work_root);
    EXPECT_THROW(install_update_package((root_ / "user/real.deb").string(), signature_, public_key_, programs_),
                 UpdateError);
    EXPECT_FALSE(fs::exists(root_ / "apt.log"));
    EXPECT_FALSE(fs::exists(root_ / "installed.deb"));
}

}  // namespace
}  // namespace kartello::host
