#pragma once
// Committing one card into a library folder, all or nothing: every side is written whole under a temporary name
// in the folder first, then each takes its card name without replacing anything. A number whose names are not
// all free is passed over for the next one (another window or program may have taken it meanwhile); when a side
// cannot be written, nothing of the card stays in the folder. Used by the scan dialog's commit and by anything
// else that puts cards into a folder under new numbers.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kartello::host {

struct CardSideSource {
    std::string side;  // "front" or "back"
    std::string from;  // the file whose bytes become that side
};

struct CommittedCard {
    std::uint32_t number = 0;
    std::vector<std::string> names;  // in the order of the sides given
};

// A card that was not committed; nothing of it is in the folder.
class CommitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Commits the sides (at least one; at most one of each) under the first card number from `first_number` on
// whose side names are all free in `folder`. Throws CommitError.
CommittedCard commit_card(const std::string& folder, std::uint32_t first_number,
                          const std::vector<CardSideSource>& sides);

}  // namespace kartello::host
