/*
 * Decodes one JSON argument into a member of a command's argument struct, or throws ArgError with
 * a message naming what was found and what was expected. `unexpected` describes the found value,
 * and `expected_name` names the wanted wire type; every rejection text is built from the two.
 * Integers go through `decode_integer`, which accepts only JSON integers and checks them against
 * the member's range. Texts and paths need a JSON string, and a path may hold no NUL. Corners need
 * exactly four pairs of numbers. `arg_type_name` gives the separate short names used in the
 * command table.
 */
#include "command_args.hpp"

#include <charconv>
#include <limits>

namespace kartello::core {

namespace {

using nlohmann::json;

// A float as it is named in a rejection: plain positional digits, always with a decimal point.
std::string float_text(double v) {
    // NaN is the only value unequal to itself. The infinities are named before to_chars, whose
    // digit parsing below expects a finite number.
    if (v != v) return "NaN";
    if (v == std::numeric_limits<double>::infinity()) return "inf";
    if (v == -std::numeric_limits<double>::infinity()) return "-inf";
    char buf[64];
    // Shortest round-trip digits in scientific form. Trace for -12.5: "-1.25e+01", exponent 1,
    // digits "125", point 2, so the result is "12" + "." + "5", giving "-12.5".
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
    // Shifting the point by the exponent turns the digits positional. For 0.05 ("5e-02") the point
    // is -1, which gives "0.05". For 100 ("1e+02") the point is 3, which pads to "100.0".
    const int point = 1 + exponent;  // digits before the decimal point
    std::string result;
    // Zero keeps its single digit because of the trim's size guard: "0e+00" has point 1, so it
    // becomes "0.0".
    if (point <= 0) {
        result = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        result = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        result =
            digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return negative ? "-" + result : result;
}

// Names a found value's JSON kind, and for scalars its value in backticks, e.g. "integer `-1`".
std::string unexpected(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case json::value_t::string:
            // The string is dumped again as JSON, so it shows quoted and escaped. Invalid UTF-8 is
            // replaced instead of making the dump throw.
            return "string " +
                   json(value.get_ref<const std::string&>()).dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: break;
    }
    return "unknown value";
}

// The wanted type as rejections word it. For U64 this differs from `arg_type_name`.
const char* expected_name(ArgType type) {
    switch (type) {
        case ArgType::Text: return "a string";
        case ArgType::Path: return "a path without NUL characters";
        case ArgType::I32: return "i32";
        case ArgType::U32: return "u32";
        case ArgType::U64: return "usize";
        case ArgType::Corners: return "four [x, y] corners";
    }
    // Reached only by a value outside the listed enumerators.
    return "";
}

// Integers only: a number written with a fraction or an exponent is a float and refused even when whole.
template <typename T>
T decode_integer(const json& value, ArgType type) {
    const auto out_of_range = [&] {
        return ArgError{"invalid value: " + unexpected(value) + ", expected " + expected_name(type)};
    };
    // The unsigned kind is tested first, so a value above the int64 maximum is read whole as
    // uint64 instead of wrapping.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw out_of_range();
        return static_cast<T>(v);
    }
    // Past the unsigned test, only negative integers remain here. For an unsigned member, -1 gives
    // "invalid value: integer `-1`, expected u32".
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) throw out_of_range();
        } else {
            if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) throw out_of_range();
        }
        return static_cast<T>(v);
    }
    // Floats land here even when whole: 3.0 gives "invalid type: floating point `3.0`, expected
    // i32".
    throw ArgError{"invalid type: " + unexpected(value) + ", expected " + expected_name(type)};
}

}  // namespace

std::string_view arg_type_name(ArgType type) {
    switch (type) {
        case ArgType::Text: return "text";
        case ArgType::Path: return "path";
        case ArgType::I32: return "i32";
        case ArgType::U32: return "u32";
        case ArgType::U64: return "u64";
        case ArgType::Corners: return "corners";
    }
    return "";
}

void decode_arg(const json& value, ArgType type, std::string& out) {
    if (!value.is_string()) throw ArgError{"invalid type: " + unexpected(value) + ", expected a string"};
    const auto& text = value.get_ref<const std::string&>();
    if (type == ArgType::Path && text.find('\0') != std::string::npos)
        throw ArgError{"invalid value: " + unexpected(value) + ", expected " + expected_name(type)};
    out = text;
}

void decode_arg(const json& value, ArgType type, std::int32_t& out) { out = decode_integer<std::int32_t>(value, type); }

void decode_arg(const json& value, ArgType type, std::uint32_t& out) {
    out = decode_integer<std::uint32_t>(value, type);
}

void decode_arg(const json& value, ArgType type, std::uint64_t& out) {
    out = decode_integer<std::uint64_t>(value, type);
}

// Coordinates are written into `out` as they pass. A later rejection can leave earlier corners
// filled, and the caller then discards the struct.
void decode_arg(const json& value, ArgType type, Corners& out) {
    const auto refuse = [&](const std::string& kind, const json& found) {
        return ArgError{kind + ": " + unexpected(found) + ", expected " + expected_name(type)};
    };
    if (!value.is_array()) throw refuse("invalid type", value);
    // A wrong count is reported with its length, before any corner is looked at.
    if (value.size() != 4)
        throw ArgError{"invalid length " + std::to_string(value.size()) + ", expected " + expected_name(type)};
    for (std::size_t i = 0; i < 4; ++i) {
        const json& corner = value[i];
        if (!corner.is_array() || corner.size() != 2) throw refuse("invalid corner", corner);
        for (std::size_t k = 0; k < 2; ++k) {
            // Integers and floats both pass, and get<double> widens integers.
            if (!corner[k].is_number()) throw refuse("invalid coordinate", corner[k]);
            out[i][k] = corner[k].get<double>();
        }
    }
}

}  // namespace kartello::core
