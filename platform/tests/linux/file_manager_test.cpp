/*
 * Runs show_item_in_file_manager with the session bus pointed at a nonexistent socket and PATH
 * narrowed to a test folder, so the call has to fall back to xdg-open. A fake xdg-open records its
 * arguments to a file, and the first test reads them back. The second test expects the failure
 * text to name xdg-open when no opener can be found.
 */
#include "platform/file_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using kartello::platform::show_item_in_file_manager;

namespace {

// Points the session bus and the program search at places the test controls, and puts them back.
class ScopedDesktop {
public:
    explicit ScopedDesktop(const std::string& search_path) {
        save("PATH");
        save("DBUS_SESSION_BUS_ADDRESS");
        setenv("PATH", search_path.c_str(), 1);
        // No bus listens at this socket, so the file manager service cannot answer.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kartello-test-bus", 1);
    }
    ~ScopedDesktop() {
        // Restores each saved variable, and unsets those that were absent before.
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    void save(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps the folders of test runs in different processes apart.
        dir_ = fs::temp_directory_path() / ("kartello_fm_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "My Cards");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

}  // namespace

TEST_F(FileManagerTest, WithoutTheFileManagerServiceOpensTheContainingFolder) {
    const auto record = dir_ / "opened.txt";
    {
        std::ofstream script(dir_ / "bin" / "xdg-open");
        // The script writes the argument count and the first argument to a partial file and then
        // renames it, so the poll below never reads a half-written record.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << (dir_ / "partial").string() << "'\nmv '"
               << (dir_ / "partial").string() << "' '" << record.string() << "'\n";
    }
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    {
        ScopedDesktop desktop((dir_ / "bin").string() + ":/usr/bin:/bin");
        show_item_in_file_manager((dir_ / "My Cards" / "KRT-00000001-front.jpg").string());
    }
    // The call returned without waiting; the opener reports when it has run.
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(record);
    std::string count, folder;
    std::getline(in, count);
    std::getline(in, folder);
    EXPECT_EQ(count, "1");
    // The opener received the file's folder, not the file itself.
    EXPECT_EQ(folder, (dir_ / "My Cards").string());
}

TEST_F(FileManagerTest, NothingToStartIsReportedWithTheSystemText) {
    ScopedDesktop desktop((dir_ / "bin").string());  // an empty folder: no xdg-open to find
    try {
        show_item_in_file_manager((dir_ / "card.jpg").string());
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("xdg-open"), std::string::npos) << e.what();
    }
}
