#pragma once
// A core command's arguments as they travel: each is a named JSON value of one wire type, decoded into one member
// of the command's argument struct. A value that does not decode names why, in the words of the rejections.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace kartello::core {

// A Path is a text that names a file: the system calls would stop reading it at a NUL, so none is allowed.
enum class ArgType { Text, Path, I32, U32, U64 };

// The wire type's name in the command table that the interface declares too: text, path, i32, u32, u64.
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
    else {
        static_assert(std::is_same_v<T, std::uint64_t>, "an argument is a text or a 32/64-bit integer");
        return {key, ArgType::U64, member};
    }
}

// A text argument that names a file.
template <typename Args>
constexpr ArgField<Args, std::string> path_arg(std::string_view key, std::string Args::*member) {
    return {key, ArgType::Path, member};
}

// Why a command's arguments do not decode: the whole rejection text, naming the first argument that fails.
struct ArgsRejected {
    std::string message;
};

// Decodes the fields in their listed order into one Args; the first missing or ill-typed argument throws
// ArgsRejected, so the rejection always names the earliest of several bad arguments.
template <typename Args, typename... Fields>
Args decode_args(std::string_view command, const nlohmann::json& json_args, const std::tuple<Fields...>& fields) {
    Args decoded{};
    const auto one = [&](const auto& field) {
        const std::string key(field.key);
        const auto prefix = "invalid args `" + key + "` for command `" + std::string(command) + "`: ";
        const auto found = json_args.is_object() ? json_args.find(key) : json_args.end();
        if (!json_args.is_object() || found == json_args.end())
            throw ArgsRejected{prefix + "command " + std::string(command) + " missing required key " + key};
        try {
            decode_arg(*found, field.type, decoded.*(field.member));
        } catch (const ArgError& e) {
            throw ArgsRejected{prefix + e.message};
        }
    };
    std::apply([&](const auto&... field) { (one(field), ...); }, fields);
    return decoded;
}

}  // namespace kartello::core
