#pragma once
// A core command's arguments as they travel: each is a named JSON value of one wire type, decoded into one member
// of the command's argument struct. A value that does not decode names why, in the words of the rejections.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/card_outline.hpp"

namespace kartello::core {

// A Path is a text that names a file: the system calls would stop reading it at a NUL, so none is allowed.
// Corners are a card's turned box: four [x, y] pairs of numbers (whole or not).
enum class ArgType { Text, Path, I32, U32, U64, Corners };

// The wire type's name in the command table that the interface declares too: text, path, i32, u32, u64,
// corners.
std::string_view arg_type_name(ArgType type);

// Why one value does not decode, e.g. "invalid type: string \"x\", expected i32".
struct ArgError {
    std::string message;
};

// Each throws ArgError when the value is not of the wire type or out of the member's range.
void decode_arg(const nlohmann::json& value, ArgType type, std::string& out);
void decode_arg(const nlohmann::json& value, ArgType type, std::int32_t& out);
void decode_arg(const nlohmann::json& value, ArgType type, std::uint32_t& out);
void decode_arg(const nlohmann::json& value, ArgType type, std::uint64_t& out);
void decode_arg(const nlohmann::json& value, ArgType type, Corners& out);

// One argument: its key, its wire type and the member of the argument struct it fills.
template <typename Args, typename T>
struct ArgField {
    std::string_view key;
    ArgType type;
    T Args::*member;
};

// An argument whose wire type follows from its member: a text, or an integer of the member's width.
template <typename Args, typename T>
constexpr ArgField<Args, T> arg(std::string_view key, T Args::*member) {
    if constexpr (std::is_same_v<T, std::string>) return {key, ArgType::Text, member};
    else if constexpr (std::is_same_v<T, std::int32_t>) return {key, ArgType::I32, member};
    else if constexpr (std::is_same_v<T, std::uint32_t>) return {key, ArgType::U32, member};
    else if constexpr (std::is_same_v<T, Corners>) return {key, ArgType::Corners, member};
    else {
        static_assert(std::is_same_v<T, std::uint64_t>, "an argument is a text, a 32/64-bit integer or corners");
        return {key, ArgType::U64, member};
    }
}

// A text argument that names a file.
template <typename Args>
constexpr ArgField<Args, std::string> path_arg(std::string_view key, std::string Args::*member) {
    return {key, ArgType::Path, member};
}

// Decodes the fields in their listed order into `decoded`. The first missing or ill-typed argument stops the
// decoding and gives the whole rejection text, so it always names the earliest of several bad arguments.
template <typename Args, typename... Fields>
std::optional<std::string> decode_args(std::string_view command, const nlohmann::json& json_args,
                                       const std::tuple<Fields...>& fields, Args& decoded) {
    std::optional<std::string> rejection;
    const auto one = [&](const auto& field) {
        const auto found = json_args.is_object() ? json_args.find(field.key) : json_args.end();
        const auto reject = [&](const std::string& why) {
            rejection =
                "invalid args `" + std::string(field.key) + "` for command `" + std::string(command) + "`: " + why;
            return false;
        };
        if (!json_args.is_object() || found == json_args.end())
            return reject("command " + std::string(command) + " missing required key " + std::string(field.key));
        try {
            decode_arg(*found, field.type, decoded.*(field.member));
        } catch (const ArgError& e) {
            return reject(e.message);
        }
        return true;
    };
    std::apply([&](const auto&... field) { (one(field) && ...); }, fields);
    return rejection;
}

}  // namespace kartello::core
