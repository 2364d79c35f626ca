#pragma once
// The sub-commands of kartello-cli. Each takes the arguments after its own name and returns the exit status.
#include <string>
#include <vector>

namespace kartello::cli {

int run_invoke(const std::vector<std::string>& args);
int run_cut(const std::vector<std::string>& args);

extern const char* const usage_text;

}  // namespace kartello::cli
