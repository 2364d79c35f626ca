#pragma once
// The rules of card file names, as the interface applies them when it lists a folder: which files are card
// sides, the number a name carries and how fronts and backs pair. The host uses them to count a folder's
// cards and find its highest number from the names alone.
#include <string>
#include <string_view>
#include <vector>

namespace kartello::host {

// Extension (after the last ".", compared in lower case) "png", "jpg" or "tiff".
bool is_card_file_name(std::string_view name);

// The card number of a name as decimal digits without leading zeros, or empty when the name carries none:
// without "KRT", "front", "back", "-", "_" and ".<extension>", the digits at the start of what remains.
std::string card_number_digits(std::string_view name);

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
