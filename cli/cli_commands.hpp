#pragma once
// The sub-commands of kartello-cli. Each takes the arguments after its own name and returns the exit status.
#include <string>
#include <vector>

namespace kartello::cli {

int run_invoke(const std::vector<std::string>& args);
int run_cut(const std::vector<std::string>& args);
int run_commands(const std::vector<std::string>& args);

// The help text; its list of core commands comes from the dispatcher's table.
std::string usage_text();

}  // namespace kartello::cli
