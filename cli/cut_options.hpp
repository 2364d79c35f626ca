#pragma once
// The command line of `kartello-cli cut`, and the file prefix each page gets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kartello::cli {

enum class Finder { Standard, Precise };

struct CutOptions {
    std::vector<std::string> pages;
    std::string out_dir;
    std::optional<std::string> prefix;
    bool border = false;
    std::int32_t margin = 20;
    bool json = false;
    bool help = false;
    Finder finder = Finder::Standard;
};

// Throws std::invalid_argument with a message for the user.
CutOptions parse_cut_options(const std::vector<std::string>& args);

// One prefix per page, all different, so that no page's cards overwrite another's.
std::vector<std::string> page_prefixes(const std::vector<std::string>& pages, const std::optional<std::string>& prefix);

}  // namespace kartello::cli
