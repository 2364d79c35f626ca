/*
 * Checks the command-line builders against expected text. The program name comes quoted. An
 * argument is quoted only when it is empty or holds a space or a tab. Quotes, and backslashes that
 * come before a quote, are escaped so that no argument ends early.
 */
#include "platform/file_manager.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using kartello::platform::explorer_select_command_line;
using kartello::platform::windows_command_line;

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(C:\Users\me\card.jpg)", R"("explorer" /select, C:\Users\me\card.jpg)"},
        {R"(C:\My Cards\front0.jpg)", R"("explorer" /select, "C:\My Cards\front0.jpg")"},
        {"C:/Users/me/My Cards/KRT-00000001-front.jpg",
         R"("explorer" /select, "C:/Users/me/My Cards/KRT-00000001-front.jpg")"},
        {"C:\\tab\there", "\"explorer\" /select, \"C:\\tab\there\""},
        {"", R"("explorer" /select, "")"},
        {R"(C:\Cards\)", R"("explorer" /select, C:\Cards\)"},
        // Backslashes before a closing quote or a quote inside must not end the argument early.
        {R"(C:\My Cards\)", R"("explorer" /select, "C:\My Cards\\")"},
        {R"(a"b)", R"("explorer" /select, a\"b)"},
        {R"(x\" /c calc)", R"("explorer" /select, "x\\\" /c calc")"},
    };
    // Each failure names its path, since all the cases run in one loop.
    for (const auto& [path, line] : cases) EXPECT_EQ(explorer_select_command_line(path), line) << path;
    EXPECT_EQ(windows_command_line("prog", {}), R"("prog")");
    EXPECT_EQ(windows_command_line("prog", {"a b", "c"}), R"("prog" "a b" c)");
}
