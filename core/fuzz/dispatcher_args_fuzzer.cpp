// Feeds arbitrary bytes as the JSON argument text of every command to the argument decoding.
// Only decoding runs: no command body is ever called, so nothing touches the file system.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/dispatcher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto names = kartello::core::command_names();
    if (size == 0) return 0;
    // The first byte picks the command (or a name that is none), the rest is the argument text.
    const std::size_t pick = data[0] % (names.size() + 1);
    const std::string name = pick < names.size() ? names[pick] : std::string("Get_Cards_2");
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto args = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return 0;
    const auto verdict = kartello::core::check_arguments(name, args);
    if (verdict) {
        // Every rejection is one of the documented shapes.
        const bool documented =
            verdict->rfind("command " + name + " not found", 0) == 0 || verdict->rfind("invalid args `", 0) == 0;
        if (!documented) std::abort();
        if (pick < names.size() && verdict->find("for command `" + name + "`: ") == std::string::npos) std::abort();
    } else if (pick == names.size()) {
        std::abort();  // an unknown name can never pass
    }
    return 0;
}
