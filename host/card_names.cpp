/*
 * String rules over card file names, with no file system access: the extension test, pulling a
 * card number out of a name by stripping fixed tokens, formatting the eight-digit name, comparing
 * digit strings by value, and pairing fronts with backs to count cards. card_number builds on
 * card_number_digits and is_card_number_digits. count_cards builds on is_back_name and
 * partner_name.
 */
#include "host/card_names.hpp"

#include <algorithm>
#include <unordered_set>

namespace kartello::host {
namespace {

// Takes the text after the last dot and lowers only ASCII letters: "a.JPG" gives "jpg", while
// "scan" has no dot and gives empty.
std::string extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "";
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool starts_with_at(std::string_view text, std::size_t at, std::string_view part) {
    return text.compare(at, part.size(), part) == 0;
}

// Every `from` passed in this file is a fixed non-empty token, which the loop relies on to move
// `at` forward.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
        out.append(text.substr(at, found - at)).append(to);
        at = found + from.size();
    }
    return out.append(text.substr(at));
}

}  // namespace

bool is_card_file_name(std::string_view name) {
    const std::string ext = extension_of(name);
    return ext == "png" || ext == "jpg" || ext == "tiff";
}

std::string card_number_digits(std::string_view name) {
    // One pass from the left, as a global replace of KRT|front|back|[-_] does.
    std::string rest;
    // Worked example: "KRT-00000012-front.jpg" loses "KRT", both dashes and "front" here, leaving
    // "00000012.jpg".
    for (std::size_t i = 0; i < name.size();) {
        if (starts_with_at(name, i, "KRT")) i += 3;
        else if (starts_with_at(name, i, "front")) i += 5;
        else if (starts_with_at(name, i, "back")) i += 4;
        else if (name[i] == '-' || name[i] == '_') i += 1;
        else rest.push_back(name[i++]);
    }
    // The stripped extension leaves "00000012" in the example; the scan below then skips the zeros
    // and gives "12".
    if (const std::string ext = extension_of(name); !ext.empty()) rest = replace_all(rest, "." + ext, "");
    // Only the leading run of digits after the zeros counts: "0007x12" gives "7", and a name of
    // zeros alone gives empty, which is no number.
    std::size_t start = 0;
    while (start < rest.size() && rest[start] == '0') ++start;
    std::size_t end = start;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    return rest.substr(start, end - start);
}

bool is_card_number_digits(std::string_view digits) {
    // A leading zero cannot come from card_number_digits, so one means the digits were not taken
    // from it; nine or more digits, such as a timestamp, fail the length test.
    if (digits.empty() || digits.size() > card_number_max_digits || digits.front() == '0') return false;
    for (const char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::uint32_t> card_number(std::string_view name) {
    const std::string digits = card_number_digits(name);
    if (!is_card_number_digits(digits)) return std::nullopt;
    std::uint32_t number = 0;
    // At most eight digits reach this loop, so the value stays below 100,000,000 and fits in 32
    // bits.
    for (const char c : digits) number = number * 10 + static_cast<std::uint32_t>(c - '0');
    return number;
}

std::string card_file_name(std::uint32_t number, std::string_view side) {
    std::string digits = std::to_string(number);
    // Pads on the left to eight digits, so 12 becomes "00000012"; std::min keeps the unsigned
    // subtraction from wrapping when a number has more than eight digits, which then gets no
    // padding.
    return "KRT-" + std::string(card_number_max_digits - std::min(digits.size(), card_number_max_digits), '0') +
           digits + "-" + std::string(side) + ".jpg";
}

bool number_greater(const std::string& a, const std::string& b) {
    // Digit strings without leading zeros compare by length first, so "100" beats "99"; at equal
    // lengths text order is numeric order. An empty `a` is never greater, since its length never
    // exceeds another's.
    if (a.size() != b.size()) return a.size() > b.size();
    return a > b;
}

bool is_back_name(std::string_view name) { return name.find("back") != std::string_view::npos; }

std::string partner_name(std::string_view name) {
    return is_back_name(name) ? replace_all(name, "back", "front") : replace_all(name, "front", "back");
}

std::size_t count_cards(const std::vector<std::string>& sides) {
    std::size_t cards = 0;
    // Names of the sides that cards holding one side wait for.
    std::unordered_set<std::string> waiting_front, waiting_back;
    for (const auto& side : sides) {
        auto& waiting_for_me = is_back_name(side) ? waiting_back : waiting_front;
        auto& waiting_for_partner = is_back_name(side) ? waiting_front : waiting_back;
        // A side whose name an earlier side awaits completes that card. For example, "a-front.jpg"
        // starts a card and awaits "a-back.jpg", which then joins it, giving 1 card. Two fronts
        // with the same name count 2, because nothing awaits the second one.
        if (waiting_for_me.erase(side) > 0) continue;
        ++cards;
        waiting_for_partner.insert(partner_name(side));
    }
    return cards;
}

}  // namespace kartello::host
