#pragma once
// The one way into the native core: a command name plus one JSON object of named arguments in,
// a JSON answer or a rejection text out.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crop_data.hpp"

namespace kartello::core {

struct DispatchResult {
    bool ok = false;
    nlohmann::ordered_json value;  // the answer when ok (keys keep the order they were written in)
    std::string rejection;         // the message when not ok
};

// Looks the command up, decodes its arguments into the command's own struct in table order, runs it and encodes its
// result. Whatever the command prints goes to `out`. Never throws: every failure becomes the rejection text.
DispatchResult dispatch(std::string_view name, const nlohmann::json& args, std::ostream& out);
DispatchResult dispatch(std::string_view name, const nlohmann::json& args);  // prints to standard output

// The same for arguments still in their JSON text; text that does not parse is rejected.
DispatchResult dispatch_json_text(std::string_view name, std::string_view args_json, std::ostream& out);

// Decoding alone: the rejection that the name and arguments would get before any command runs,
// or nothing when they decode. Runs no command.
std::optional<std::string> check_arguments(std::string_view name, const nlohmann::json& args);

// get_cards_2's answer: one object per card with the keys name, left, top, width, height in that order.
nlohmann::ordered_json encode_cards(const std::vector<CropData>& cards);

// The command names, in table order.
std::vector<std::string> command_names();

// The command table as data, in table order: {"name": {"args": {"key": "wire type", ...}, "answer": "null"}, ...}
// with the arguments in decoding order. Wire types are text, path, i32, u32, u64; answers null or cards.
nlohmann::ordered_json describe_commands();

}  // namespace kartello::core
