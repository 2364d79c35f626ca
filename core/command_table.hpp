#pragma once
// The core's commands, each once: its name, the struct its arguments decode into, its body and its answer.
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_args.hpp"

namespace kartello::core {

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

// What a command answers: null, the list of cards it cut, or a card's turned box (null when none is known).
enum class AnswerType { Null, Cards, Outline };

// The answer's name in the command table that the interface declares too: null, cards, outline.
std::string_view answer_type_name(AnswerType type);

// A command whose arguments have decoded: running it prints to `out` and gives the JSON answer.
using BoundCommand = std::function<nlohmann::ordered_json(std::ostream& out)>;

struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;  // in decoding order
    AnswerType answer;
    // Decodes the arguments into the command ready to run, or gives the rejection naming the first bad argument.
    std::function<std::variant<BoundCommand, std::string>(const nlohmann::json& args)> bind;
};

// Every command, in table order.
const std::vector<CommandSpec>& command_table();

}  // namespace kartello::core
