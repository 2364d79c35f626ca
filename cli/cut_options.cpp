/*
 * Parses the arguments of `kartello-cli cut` into CutOptions and works out the file prefix each
 * page's cards get. Options and page paths may come in any order: every argument that is not an
 * option is taken as a page, and options that need a value consume the argument after them. Only
 * once all arguments are read does it check the required ones, so the order on the command line
 * does not matter. page_prefixes then gives each page a prefix that no other page in the batch
 * has.
 */
#include "cut_options.hpp"

#include "platform/utf8_path.hpp"

#include <charconv>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace kartello::cli {

CutOptions parse_cut_options(const std::vector<std::string>& args) {
    CutOptions options;
    bool have_out = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i past the value, so that the loop does not read it again as a page. It throws
        // when the option is the last argument.
        auto value = [&](const char* name) -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(std::string(name) + " needs a value");
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--out") {
            options.out_dir = value("--out");
            have_out = true;
        } else if (arg == "--prefix") {
            options.prefix = value("--prefix");
        } else if (arg == "--border") {
            options.border = true;
        } else if (arg == "--finder") {
            const std::string& name = value("--finder");
            if (name == "standard") {
                options.finder = Finder::Standard;
            } else if (name == "precise") {
                options.finder = Finder::Precise;
            } else {
                throw std::invalid_argument("--finder is standard or precise, not \"" + name + "\"");
            }
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--margin") {
            const std::string& text = value("--margin");
            std::int32_t margin = 0;
            // from_chars rejects a leading '+', and gives result_out_of_range past the int32
            // range. The end check rejects trailing text, so "20px" stops at 'p' and fails. "-1"
            // parses, but is then rejected as negative.
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), margin);
            if (ec != std::errc() || end != text.data() + text.size() || margin < 0)
                throw std::invalid_argument("--margin needs a whole number of pixels, 0 or more, not \"" + text + "\"");
            options.margin = margin;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw std::invalid_argument("unknown option " + arg);
        } else {
            options.pages.push_back(arg);
        }
    }
    // Returns before the checks, so that `cut --help` works with no pages and no --out.
    if (options.help) return options;
    if (options.pages.empty()) throw std::invalid_argument("no scanned page given");
    if (!have_out || options.out_dir.empty()) throw std::invalid_argument("--out DIR is required");
    if (options.prefix && options.prefix->find('/') != std::string::npos)
        throw std::invalid_argument("--prefix must not contain \"/\"");
    return options;
}

std::vector<std::string> page_prefixes(const std::vector<std::string>& pages,
                                       const std::optional<std::string>& prefix) {
    // Only a single page with an explicit prefix uses it as given, with no "-" appended, so its
    // cards are P0.jpg, P1.jpg and so on.
    if (pages.size() == 1 && prefix) return {*prefix};
    std::vector<std::string> result;
    std::set<std::string> taken;
    for (const auto& page : pages) {
        const std::string stem = platform::utf8_from_path(platform::path_from_utf8(page).stem());
        std::string candidate = prefix.value_or("") + stem;
        // Page names are compared with their trailing "-", so pages a/x.jpg and b/x.jpg get "x-"
        // and "x-2-". A later page whose own stem is "x-2" then finds "x-2-" taken and becomes
        // "x-2-2-".
        for (int n = 2; taken.count(candidate + "-") != 0; ++n)
            candidate = prefix.value_or("") + stem + "-" + std::to_string(n);
        taken.insert(candidate + "-");
        result.push_back(candidate + "-");
    }
    return result;
}

}  // namespace kartello::cli
