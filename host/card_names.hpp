#pragma once
// The rules of card file names, as the interface applies them when it lists a folder: which files are card
// sides, the number a name carries and how fronts and backs pair. The host uses them to count a folder's
// cards and find its highest number from the names alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kartello::host {

// Extension (after the last ".", compared in lower case) "png", "jpg" or "tiff".
bool is_card_file_name(std::string_view name);

// The card number of a name as decimal digits without leading zeros, or empty when the name carries none:
// without "KRT", "front", "back", "-", "_" and ".<extension>", the digits at the start of what remains.
std::string card_number_digits(std::string_view name);

// A card number has at most this many digits (the names written carry exactly eight). A longer number, such as
// the timestamp in a phone photo's name, is not a card number and never moves the counter.
inline constexpr std::size_t card_number_max_digits = 8;
inline constexpr std::uint32_t card_number_max = 99'999'999;

// The card number of a name when it is one (1 to 99999999); nothing when the name carries no number or a
// longer one.
std::optional<std::uint32_t> card_number(std::string_view name);

// Whether digits without leading zeros (as card_number_digits gives them) are a card number.
bool is_card_number_digits(std::string_view digits);

// The name written for one side of card `number`: "KRT-00000012-front.jpg".
std::string card_file_name(std::uint32_t number, std::string_view side);

// Whether the number written by `a` is greater than the one written by `b` (digits without leading zeros;
// empty is no number and never greater).
bool number_greater(const std::string& a, const std::string& b);

bool is_back_name(std::string_view name);
// Every "back" becomes "front" for a back side, every "front" becomes "back" otherwise.
std::string partner_name(std::string_view name);

// How many cards the sides make, in listing order: a side joins the earlier card waiting for it under its
// partner name, otherwise it starts a new card.
std::size_t count_cards(const std::vector<std::string>& sides);

}  // namespace kartello::host
