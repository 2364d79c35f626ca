/*
 * Commits one card's sides into a folder under the first free card number at or above
 * first_number. Each side's bytes are first staged and synced in the folder. Numbers are then
 * tried in turn: each side is placed under its numbered name only if that name is free. If one is
 * taken, the sides placed for that number are withdrawn and the next number is tried. All failures
 * surface as CommitError.
 */
#include "host/card_commit.hpp"

#include <fstream>
#include <memory>
#include <sstream>

#include "host/card_names.hpp"
#include "platform/safe_write.hpp"

namespace kartello::host {
namespace {

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CommitError("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw CommitError("cannot read " + path);
    return bytes.str();
}

}  // namespace

CommittedCard commit_card(const std::string& folder, std::uint32_t first_number,
                          const std::vector<CardSideSource>& sides) {
    // A card is exactly one front, one back, or one of each; two fronts are refused.
    if (sides.empty() || sides.size() > 2) throw CommitError("a card has one or two sides");
    if (sides.size() == 2 && sides[0].side == sides[1].side) throw CommitError("a card has one side of each kind");
    for (const auto& side : sides)
        if (side.side != "front" && side.side != "back") throw CommitError("a side is \"front\" or \"back\"");
    // A number past the largest is refused here, before any file is staged.
    if (first_number < 1 || first_number > card_number_max)
        throw CommitError("no card number is left: " + std::to_string(first_number) + " has more than " +
                          std::to_string(card_number_max_digits) + " digits");

    // Everything is written and synced before any name is taken: a full disk fails here, with nothing named.
    std::vector<std::unique_ptr<platform::StagedFile>> staged;
    try {
        // staged[i] belongs to sides[i], and the placing loop below relies on that index match.
        for (const auto& side : sides)
            staged.push_back(std::make_unique<platform::StagedFile>(folder, read_whole(side.from),
                                                                    "the " + side.side + " of a card in " + folder));
    } catch (const platform::WriteError& error) {
        throw CommitError(error.what());
    }

    for (std::uint32_t number = first_number; number <= card_number_max; ++number) {
        std::vector<std::string> names;
        bool taken = false;
        try {
            for (std::size_t i = 0; i < sides.size() && !taken; ++i) {
                std::string name = card_file_name(number, sides[i].side);
                if (staged[i]->place_new(folder + "/" + name)) names.push_back(std::move(name));
                else taken = true;
            }
        } catch (const platform::WriteError& error) {
            // Sides already placed under this number are withdrawn before the error is passed on,
            // so no half card keeps a name.
            for (std::size_t i = 0; i < names.size(); ++i) staged[i]->withdraw(folder + "/" + names[i]);
            throw CommitError(error.what());
        }
        // With first_number 7 and the front's name for 7 taken, nothing is kept for 7 and 8 is
        // tried next.
        if (!taken) return {number, std::move(names)};
        // Someone holds one of this number's names: the sides placed so far step back, the next number is tried.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!staged[i]->withdraw(folder + "/" + names[i]))
                throw CommitError("cannot take back " + folder + "/" + names[i] + " after its number was found taken");
    }
    throw CommitError("no card number is left in " + folder);
}

}  // namespace kartello::host
