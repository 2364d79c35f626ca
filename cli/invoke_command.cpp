/*
 * Runs one core command, named by the first argument, with the JSON text in the second, as
 * kartello-cli's `invoke`. It prints the command's own output, then its answer as one compact JSON
 * line.
 */
#include <iostream>

#include "cli_commands.hpp"
#include "core/dispatcher.hpp"

namespace kartello::cli {

int run_invoke(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << usage_text();
        return 0;
    }
    if (args.size() != 2) {
        std::cerr << "kartello-cli invoke: expected NAME and 'JSON'\n\n" << usage_text();
        return 2;
    }
    const auto result = core::dispatch_json_text(args[0], args[1], std::cout);
    // Flushed before anything else is written, so that the command's printed output comes ahead of
    // the answer line or the rejection.
    std::cout.flush();
    if (!result.ok) {
        std::cerr << result.rejection << '\n';
        return 1;
    }
    // A dump indent of -1 gives one line. Invalid UTF-8 in strings is replaced instead of
    // throwing.
    std::cout << result.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return 0;
}

}  // namespace kartello::cli
