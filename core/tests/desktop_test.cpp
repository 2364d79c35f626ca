#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/dispatcher.hpp"

namespace fs = std::filesystem;

// When no file manager can be started the call is rejected with the system's text, not answered null.
// (On Windows the file manager, Explorer, is part of the system and is always started; how it is started is
// checked with the platform code.)
#ifndef _WIN32
TEST(DesktopCommands, ShowInFolderRejectsWhenNothingCanBeStarted) {
    const auto empty = fs::temp_directory_path() / ("kartello_desktop_" + std::to_string(::getpid()));
    fs::create_directories(empty);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", empty.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kartello-test-bus", 1);
    std::ostringstream out;
    const auto result = kartello::core::dispatch("show_in_folder", {{"path", "/tmp/My Cards/card.jpg"}}, out);
    setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(empty);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.rejection.find("xdg-open"), std::string::npos) << result.rejection;
    EXPECT_EQ(out.str(), "");
}
#endif
