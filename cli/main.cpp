/*
 * Entry point of kartello-cli: it takes the first argument as the sub-command and hands the rest
 * to that command's runner.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli_commands.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
    using namespace kartello::cli;
    kartello::platform::prepare_standard_streams();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << usage_text();
        return 2;
    }
    const std::string command = args.front();
    // The command name is removed, so each runner sees only its own arguments.
    args.erase(args.begin());
    // A help request exits 0 with the help on standard output. A missing or unknown command prints
    // the help to standard error and exits 2.
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usage_text();
        return 0;
    }
    if (command == "invoke") return run_invoke(args);
    if (command == "commands") return run_commands(args);
    if (command == "cut") return run_cut(args);
    std::cerr << "kartello-cli: unknown command \"" << command << "\"\n\n" << usage_text();
    return 2;
}
