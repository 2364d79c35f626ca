/*
 * Builds kartello-cli's help text and its `commands` sub-command. The help is a fixed head, then
 * one line per core command taken from the dispatcher's describe_commands table, then a fixed
 * tail. The same table, dumped as JSON, is what `commands` prints, so the help and the
 * machine-readable list come from one source.
 */
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli_commands.hpp"
#include "core/dispatcher.hpp"

namespace kartello::cli {

namespace {

const char* const usage_head = R"(kartello-cli: the Kartello native core from the command line.

Usage:
  kartello-cli invoke NAME 'JSON'
  kartello-cli commands
  kartello-cli cut PAGE... --out DIR [--finder standard|precise] [--prefix P] [--border] [--margin N] [--json]
  kartello-cli --help

invoke NAME 'JSON'
  Runs one core command exactly as the application's window does: NAME is one of the commands below, and JSON
  is the object of its arguments, e.g.
    kartello-cli invoke rotate_image '{"path":"card.jpg","rotate":90}'
  Whatever the command prints goes to standard output, then the JSON answer as the last line (null, or the
  list of cards for the commands that answer cards); exit status 0. When the call is rejected (unknown command,
  missing or ill-typed argument, or the command failed) the rejection text goes to standard error; exit status 1.
  Arguments are texts (text), texts that name a file (path) or whole numbers (i32, u32, u64):
)";

const char* const usage_tail = R"(
commands
  Prints the commands above as one JSON object: for each NAME, {"args": {KEY: TYPE, ...}, "answer": ANSWER}
  with the arguments in the order they are checked, and ANSWER null or cards.

cut PAGE... --out DIR
  Cuts scanned pages into one straightened JPEG per card, as the scan dialog does, writing the cards into
  DIR (made when missing). Pages are processed in parallel on the processor cores, as many at once as half
  the free memory (at most 1.25 GiB) holds by their size; a damaged page is cut from its intact part.
    --out DIR      folder for the card images (required)
    --finder F     standard (default): the designed finder, get_cards_2.
                   precise: get_cards_precise, which searches the whole page against the lid's own colour,
                   keeps dark and coloured card frames, splits touching cards, cuts only the decoded part of
                   a damaged page and reads pictures by their content (a PNG named .jpg).
    --prefix P     start of the card file names. With one page the cards are P0.jpg, P1.jpg, ...; with
                   several pages each page's cards are P<page name>-0.jpg, ... so that pages never overwrite
                   each other's cards. Without --prefix the page's file name (without extension) and "-"
                   are used: page-0.jpg, page-1.jpg, ... Pages with the same name get "-2", "-3" added.
    --border       surround every card with a black frame (as the setting "Add black border around images")
    --margin N     width of that frame in pixels (default 20; only used with --border)
    --json         print the result as JSON instead of lines: one object per page, in the order given, with
                   "page", "prefix", "cards" (name, left, top, width, height per card) and "error"
  On a terminal a progress bar is drawn on standard error and erased when the run ends. A summary closes
  the run: pages, cards, failed pages, damaged pages (a file cut off part-way: its cards are cut from the
  rows that decode, listed with the damage) and seconds taken. Exit status 0 when every page was cut whole,
  1 when any page failed (unreadable page or a rejected cut) or was damaged, 2 for a usage error.
)";

// One entry per command: its name, its arguments with their types, and what it answers; a long argument list
// goes on in a second line so that the help fits a terminal of 110 columns.
std::string command_lines() {
    // The column where the argument lists start, and the terminal width that lines are wrapped to.
    constexpr std::size_t indent = 24;
    constexpr std::size_t width = 110;
    std::string lines;
    const auto table = core::describe_commands();
    for (const auto& [name, declaration] : table.items()) {
        std::vector<std::string> parts;
        for (const auto& [key, type] : declaration["args"].items())
            parts.push_back(key + ": " + type.get<std::string>() + ",");
        // Drops the comma after the last argument. The answer part itself begins with a space, so
        // with the joining space it reads "key: i32  -> cards".
        if (!parts.empty()) parts.back().pop_back();
        parts.push_back(" -> " + declaration["answer"].get<std::string>());
        std::string line = "    " + name;
        // Pads the name to column 24, always adding at least one space. A name of 20 or more
        // characters therefore pushes the arguments past the indent.
        line.resize(std::max(line.size() + 1, indent), ' ');
        std::size_t column = line.size();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string separator = i == 0 ? "" : " ";
            // A part that would run past column 110 starts a new line at the indent, without the
            // separator. The first part never wraps, so a single long part can exceed the width.
            if (i > 0 && column + separator.size() + parts[i].size() > width) {
                line += "\n" + std::string(indent, ' ');
                column = indent;
            } else {
                line += separator;
                column += separator.size();
            }
            line += parts[i];
            column += parts[i].size();
        }
        lines += line + '\n';
    }
    return lines;
}

}  // namespace

// The command list is rebuilt from the dispatcher's table on each call.
std::string usage_text() { return usage_head + command_lines() + usage_tail; }

int run_commands(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::cerr << "kartello-cli commands: takes no arguments\n\n" << usage_text();
        return 2;
    }
    // Indented two spaces per level. The arguments keep the order the table gives them.
    std::cout << core::describe_commands().dump(2) << '\n';
    return 0;
}

}  // namespace kartello::cli
