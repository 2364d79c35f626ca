/*
 * Routes a command name and its JSON arguments to the matching entry of command_table(). The
 * entry's bind either returns a rejection string or a BoundCommand, which is then run with the
 * output stream. dispatch turns every exception into a DispatchResult rejection, while
 * check_arguments stops after binding, so no command body runs. dispatch_json_text checks the name
 * before parsing, so an unknown name is reported as not found even when its text is not valid
 * JSON.
 */
#include "dispatcher.hpp"

#include <iostream>
#include <new>

#include "command_table.hpp"

namespace kartello::core {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Linear scan in table order, so if two entries shared a name the first would always win.
const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : command_table())
        if (spec.name == name) return &spec;  // byte for byte, case-sensitive
    return nullptr;
}

std::string not_found(std::string_view name) { return "command " + std::string(name) + " not found"; }

DispatchResult rejected(std::string message) {
    DispatchResult result;
    result.rejection = std::move(message);
    return result;
}

}  // namespace

// ordered_json keeps insertion order, so every record lists name, left, top, width, height in that
// order.
ordered_json encode_cards(const std::vector<CropData>& cards) {
    ordered_json list = ordered_json::array();
    for (const auto& card : cards) {
        ordered_json record;
        record["name"] = card.name;
        record["left"] = card.left;
        record["top"] = card.top;
        record["width"] = card.width;
        record["height"] = card.height;
        list.push_back(std::move(record));
    }
    return list;
}

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const auto& spec : command_table()) names.emplace_back(spec.name);
    return names;
}

ordered_json describe_commands() {
    ordered_json table = ordered_json::object();
    for (const auto& spec : command_table()) {
        ordered_json args = ordered_json::object();
        for (const auto& arg : spec.args) args[std::string(arg.key)] = arg_type_name(arg.type);
        table[std::string(spec.name)] = {{"args", std::move(args)}, {"answer", answer_type_name(spec.answer)}};
    }
    return table;
}

// Same lookup and bind as dispatch, but nothing here catches an exception thrown by bind.
std::optional<std::string> check_arguments(std::string_view name, const json& args) {
    const CommandSpec* spec = find_command(name);
    if (spec == nullptr) return not_found(name);
    auto bound = spec->bind(args);
    if (auto* rejection = std::get_if<std::string>(&bound)) return std::move(*rejection);
    return std::nullopt;
}

// bad_alloc is caught before std::exception so that running out of memory gets its own message;
// anything not derived from std::exception gets the generic one.
DispatchResult dispatch(std::string_view name, const json& args, std::ostream& out) {
    try {
        const CommandSpec* spec = find_command(name);
        if (spec == nullptr) return rejected(not_found(name));
        auto bound = spec->bind(args);
        if (auto* rejection = std::get_if<std::string>(&bound)) return rejected(std::move(*rejection));
        DispatchResult result;
        // ok is set only after the command returns, so a throw from it leaves ok false.
        result.value = std::get<BoundCommand>(bound)(out);
        result.ok = true;
        return result;
    } catch (const std::bad_alloc&) {
        return rejected("not enough memory to run command " + std::string(name));
    } catch (const std::exception& e) {
        return rejected(e.what());
    } catch (...) {
        return rejected("command " + std::string(name) + " failed");
    }
}

DispatchResult dispatch(std::string_view name, const json& args) { return dispatch(name, args, std::cout); }

DispatchResult dispatch_json_text(std::string_view name, std::string_view args_json, std::ostream& out) {
    if (find_command(name) == nullptr) return rejected(not_found(name));
    json args;
    try {
        args = json::parse(args_json);
    } catch (const json::exception& e) {
        return rejected("invalid args for command `" + std::string(name) + "`: the arguments are not valid JSON (" +
                        e.what() + ")");
    } catch (const std::exception& e) {
        return rejected(e.what());
    }
    return dispatch(name, args, out);
}

}  // namespace kartello::core
