#include <iostream>
#include <string>
#include <vector>

#include "cli_commands.hpp"
#include "platform/console.hpp"

namespace kartello::cli {

const char* const usage_text = R"(kartello-cli: the Kartello native core from the command line.

Usage:
  kartello-cli invoke NAME 'JSON'
  kartello-cli cut PAGE... --out DIR [--finder standard|precise] [--prefix P] [--border] [--margin N] [--json]
  kartello-cli --help

invoke NAME 'JSON'
  Runs one core command exactly as the application's window does: NAME is one of get_cards_2, get_cards_precise,
  crop_image, rotate_image, add_border_image, show_in_folder, print_value, and JSON is the object of its arguments, e.g.
    kartello-cli invoke rotate_image '{"path":"card.jpg","rotate":90}'
  Whatever the command prints goes to standard output, then the JSON answer as the last line (null, or the
  list of cards for get_cards_2 and get_cards_precise); exit status 0. When the call is rejected (unknown command, missing or
  ill-typed argument, or the command failed) the rejection text goes to standard error; exit status 1.

cut PAGE... --out DIR
  Cuts scanned pages into one straightened JPEG per card, as the scan dialog does, writing the cards into
  DIR (made when missing). Pages are processed in parallel on all processor cores.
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
  the run: pages, cards, failed pages and seconds taken. Exit status 0 when every page was cut, 1 when any
  page failed (unreadable page or a rejected cut), 2 for a usage error.
)";

}  // namespace kartello::cli

int main(int argc, char** argv) {
    using namespace kartello::cli;
    kartello::platform::prepare_standard_streams();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << usage_text;
        return 2;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usage_text;
        return 0;
    }
    if (command == "invoke") return run_invoke(args);
    if (command == "cut") return run_cut(args);
    std::cerr << "kartello-cli: unknown command \"" << command << "\"\n\n" << usage_text;
    return 2;
}
