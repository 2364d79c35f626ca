// The user's folders on Windows: the system's own answers as UTF-8, without a trailing separator.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/user_dirs.hpp"

namespace kartello::platform {
namespace {

namespace fs = std::filesystem;

// std::filesystem reads and writes narrow text in the C library's code page, so the test converts explicitly.
std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

TEST(UserDirs, TempFolderFollowsTmpInUtf8WithoutTrailingSeparator) {
    const std::string name = "K\xc3\xa4se " + std::to_string(GetCurrentProcessId());
    const fs::path folder = fs::temp_directory_path() / std::u8string(name.begin(), name.end());
    fs::create_directories(folder);
    const std::wstring saved = _wgetenv(L"TMP") ? _wgetenv(L"TMP") : L"";
    _wputenv_s(L"TMP", (folder.wstring() + L"\\").c_str());
    const std::string answer = temp_dir();
    _wputenv_s(L"TMP", saved.c_str());
    fs::remove_all(folder);
    EXPECT_EQ(answer, utf8_of(folder));
    EXPECT_NE(answer.find("K\xc3\xa4se "), std::string::npos);
}

TEST(UserDirs, KnownFoldersAreAbsoluteWithoutTrailingSeparator) {
    const char* appdata = std::getenv("APPDATA");
    ASSERT_NE(appdata, nullptr);
    EXPECT_EQ(config_dir(), std::string(appdata));  // roaming, not local
    const std::string documents = documents_dir();
    EXPECT_TRUE(fs::path(documents).is_absolute()) << documents;
    EXPECT_NE(documents.back(), '\\');
    EXPECT_EQ(fs::path(documents).filename(), "Documents");
}

TEST(UserDirs, ExecutableIsThisTestProgram) {
    const std::string path = executable_path();
    EXPECT_EQ(fs::path(path).filename(), "kartello_platform_tests.exe");
    EXPECT_EQ(executable_dir(), fs::path(path).parent_path().string());
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace kartello::platform
