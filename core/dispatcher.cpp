#include "dispatcher.hpp"

#include <charconv>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <new>
#include <type_traits>
#include <variant>

#include "command_error.hpp"
#include "crop_data.hpp"
#include "get_cards.hpp"
#include "get_cards_precise.hpp"
#include "image_edit.hpp"
#include "print_value.hpp"
#include "show_in_folder.hpp"

namespace kartello::core {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A Path is a text that names a file: the system calls would stop reading it at a NUL, so none is allowed.
enum class ArgType { Text, Path, I32, U32, U64 };

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

using ArgValue = std::variant<std::string, std::int32_t, std::uint32_t, std::uint64_t>;
using Args = std::vector<ArgValue>;

struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;
    std::function<ordered_json(const Args&, std::ostream&)> run;
};

const std::string& text(const Args& a, std::size_t i) { return std::get<std::string>(a[i]); }
std::int32_t i32(const Args& a, std::size_t i) { return std::get<std::int32_t>(a[i]); }
std::uint32_t u32(const Args& a, std::size_t i) { return std::get<std::uint32_t>(a[i]); }
std::uint64_t u64(const Args& a, std::size_t i) { return std::get<std::uint64_t>(a[i]); }

}  // namespace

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

namespace {

const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = {
        {"get_cards_2",
         {{"path", ArgType::Path}, {"border", ArgType::I32}, {"margin", ArgType::I32}, {"filePrefix", ArgType::Text},
          {"outPath", ArgType::Path}},
         [](const Args& a, std::ostream& out) {
             return encode_cards(get_cards_2(text(a, 0), i32(a, 1), i32(a, 2), text(a, 3), text(a, 4), out));
         }},
        {"get_cards_precise",
         {{"path", ArgType::Text}, {"border", ArgType::I32}, {"margin", ArgType::I32}, {"filePrefix", ArgType::Text},
          {"outPath", ArgType::Text}},
         [](const Args& a, std::ostream& out) {
             return encode_cards(get_cards_precise(text(a, 0), i32(a, 1), i32(a, 2), text(a, 3), text(a, 4), out));
         }},
        {"crop_image",
         {{"inputPath", ArgType::Path}, {"outputPath", ArgType::Path}, {"x", ArgType::U32}, {"y", ArgType::U32},
          {"width", ArgType::U32}, {"height", ArgType::U32}, {"borderSize", ArgType::U64}},
         [](const Args& a, std::ostream& out) {
             crop_image(text(a, 0), text(a, 1), u32(a, 2), u32(a, 3), u32(a, 4), u32(a, 5), u64(a, 6), out);
             return ordered_json(nullptr);
         }},
        {"rotate_image",
         {{"path", ArgType::Path}, {"rotate", ArgType::U64}},
         [](const Args& a, std::ostream& out) {
             rotate_image(text(a, 0), u64(a, 1), out);
             return ordered_json(nullptr);
         }},
        {"add_border_image",
         {{"path", ArgType::Path}, {"borderSize", ArgType::U64}},
         [](const Args& a, std::ostream& out) {
             add_border_image(text(a, 0), u64(a, 1), out);
             return ordered_json(nullptr);
         }},
        {"show_in_folder",
         {{"path", ArgType::Path}},
         [](const Args& a, std::ostream&) {
             show_in_folder(text(a, 0));
             return ordered_json(nullptr);
         }},
        {"print_value",
         {{"printLabel", ArgType::Text}, {"printVal", ArgType::U32}},
         [](const Args& a, std::ostream& out) {
             print_value(text(a, 0), u32(a, 1), out);
             return ordered_json(nullptr);
         }},
    };
    return table;
}

const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : command_table())
        if (spec.name == name) return &spec;  // byte for byte, case-sensitive
    return nullptr;
}

std::string not_found(std::string_view name) { return "command " + std::string(name) + " not found"; }

// A float as it is named in a rejection: plain positional digits, always with a decimal point.
std::string float_text(double v) {
    if (v != v) return "NaN";
    if (v == std::numeric_limits<double>::infinity()) return "inf";
    if (v == -std::numeric_limits<double>::infinity()) return "-inf";
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    std::string sci(buf, end);  // e.g. "-1.25e+01"
    const auto e = sci.find('e');
    const int exponent = std::stoi(sci.substr(e + 1));
    std::string mantissa = sci.substr(0, e);
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int point = 1 + exponent;  // digits before the decimal point
    std::string result;
    if (point <= 0) {
        result = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        result = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        result = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return negative ? "-" + result : result;
}

std::string unexpected(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case json::value_t::string: return "string " + json(value.get_ref<const std::string&>()).dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: break;
    }
    return "unknown value";
}

const char* expected_name(ArgType type) {
    switch (type) {
        case ArgType::Text: return "a string";
        case ArgType::Path: return "a path without NUL characters";
        case ArgType::I32: return "i32";
        case ArgType::U32: return "u32";
        case ArgType::U64: return "usize";
    }
    return "";
}

struct DecodeError {
    std::string message;
};

// Integers only: a number written with a fraction or an exponent is a float and refused even when whole.
template <typename T>
T decode_integer(const json& value, ArgType type) {
    const auto out_of_range = [&] {
        return DecodeError{"invalid value: " + unexpected(value) + ", expected " + expected_name(type)};
    };
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw out_of_range();
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) throw out_of_range();
        } else {
            if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) throw out_of_range();
        }
        return static_cast<T>(v);
    }
    throw DecodeError{"invalid type: " + unexpected(value) + ", expected " + expected_name(type)};
}

ArgValue decode(const json& value, ArgType type) {
    switch (type) {
        case ArgType::Text:
        case ArgType::Path: {
            if (!value.is_string()) throw DecodeError{"invalid type: " + unexpected(value) + ", expected a string"};
            std::string decoded = value.get<std::string>();
            if (type == ArgType::Path && decoded.find('\0') != std::string::npos)
                throw DecodeError{"invalid value: " + unexpected(value) + ", expected " + expected_name(type)};
            return decoded;
        }
        case ArgType::I32: return decode_integer<std::int32_t>(value, type);
        case ArgType::U32: return decode_integer<std::uint32_t>(value, type);
        case ArgType::U64: return decode_integer<std::uint64_t>(value, type);
    }
    throw DecodeError{"unknown argument type"};
}

// Decodes in table order; the first argument that fails names the rejection.
std::variant<Args, std::string> decode_all(const CommandSpec& spec, const json& args) {
    Args values;
    values.reserve(spec.args.size());
    for (const auto& arg : spec.args) {
        const std::string key(arg.key);
        const auto prefix = "invalid args `" + key + "` for command `" + std::string(spec.name) + "`: ";
        const auto found = args.is_object() ? args.find(key) : args.end();
        if (!args.is_object() || found == args.end())
            return prefix + "command " + std::string(spec.name) + " missing required key " + key;
        try {
            values.push_back(decode(*found, arg.type));
        } catch (const DecodeError& e) {
            return prefix + e.message;
        }
    }
    return values;
}

DispatchResult rejected(std::string message) {
    DispatchResult result;
    result.rejection = std::move(message);
    return result;
}

}  // namespace

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const auto& spec : command_table()) names.emplace_back(spec.name);
    return names;
}

std::optional<std::string> check_arguments(std::string_view name, const json& args) {
    const CommandSpec* spec = find_command(name);
    if (spec == nullptr) return not_found(name);
    auto decoded = decode_all(*spec, args);
    if (auto* message = std::get_if<std::string>(&decoded)) return *message;
    return std::nullopt;
}

DispatchResult dispatch(std::string_view name, const json& args, std::ostream& out) {
    try {
        const CommandSpec* spec = find_command(name);
        if (spec == nullptr) return rejected(not_found(name));
        auto decoded = decode_all(*spec, args);
        if (auto* message = std::get_if<std::string>(&decoded)) return rejected(*message);
        DispatchResult result;
        result.value = spec->run(std::get<Args>(decoded), out);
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
