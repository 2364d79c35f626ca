/*
 * Chooses the paper path, colour mode and resolution from option facts gathered elsewhere. Entries
 * are matched by case-insensitive substring search, so "Automatic Document Feeder" names a feeder.
 * A "Duplex" entry names both a feeder and duplex. detect_capabilities and choose_paper_path read
 * the same three facts: source entries, adf-mode entries and the boolean duplex switch. The
 * resolution is the nearest listed value, or the wanted value clamped into a range and snapped to
 * its step.
 */
#include "tools/option_choice.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kartello::tools {
namespace {

bool contains_word(std::string_view text, std::string_view needle) {
    // Despite the name this is a plain substring test with no word boundaries, so "Colorful"
    // contains "Color".
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// Equal length plus a substring match amounts to case-insensitive equality.
bool equals_word(std::string_view a, std::string_view b) { return a.size() == b.size() && contains_word(a, b); }

// Returns the first matching entry in option order; the pointer refers into the vector and is
// valid only while the vector lives.
const std::string* find_entry(const std::vector<std::string>& entries, bool (*pred)(std::string_view)) {
    for (const auto& e : entries)
        if (pred(e)) return &e;
    return nullptr;
}

}  // namespace

bool names_feeder(std::string_view entry) {
    return contains_word(entry, "ADF") || contains_word(entry, "Feeder") || contains_word(entry, "Duplex");
}

bool names_duplex(std::string_view entry) { return contains_word(entry, "Duplex"); }

Capabilities detect_capabilities(const OptionFacts& facts) {
    Capabilities caps;
    caps.is_feeder = find_entry(facts.sources, names_feeder) != nullptr;
    const bool duplex_source = find_entry(facts.sources, names_duplex) != nullptr;
    const bool duplex_mode = find_entry(facts.adf_modes, names_duplex) != nullptr;
    // An adf-mode option exists only on feeders; a bare duplex switch counts only on a device that feeds.
    if (duplex_mode) caps.is_feeder = true;
    // A duplex switch on its own does not make a flatbed duplex; it counts only once a feeder is
    // known.
    caps.is_duplex = duplex_source || duplex_mode || (facts.has_duplex_switch && caps.is_feeder);
    return caps;
}

PaperPath choose_paper_path(const OptionFacts& facts) {
    PaperPath path;
    // A duplex source already scans both sides, so it wins outright, and no adf-mode or switch is
    // set.
    if (const auto* duplex = find_entry(facts.sources, names_duplex)) {
        path.source = *duplex;
        path.feeder = true;
        return path;
    }
    if (const auto* feeder = find_entry(facts.sources, names_feeder)) {
        path.source = *feeder;
        path.feeder = true;
    }
    if (const auto* mode = find_entry(facts.adf_modes, names_duplex)) {
        path.adf_mode = *mode;
        path.feeder = true;
    }
    // The switch is turned on only for a feeder path, matching the rule in detect_capabilities.
    if (path.feeder && facts.has_duplex_switch) path.duplex_switch = true;
    return path;
}

std::optional<std::string> choose_colour_mode(const std::vector<std::string>& modes) {
    // Exact names are tried first, so {"24bit Color", "Color"} gives "Color" even though it comes
    // second.
    for (const auto& m : modes)
        if (equals_word(m, "Color") || equals_word(m, "Colour")) return m;
    for (const auto& m : modes)
        if (contains_word(m, "Color") || contains_word(m, "Colour")) return m;
    return std::nullopt;
}

double choose_resolution(const ResolutionChoices& choices, double wanted) {
    auto better = [wanted](double candidate, double best) {
        const double dc = std::abs(candidate - wanted), db = std::abs(best - wanted);
        // On a tie the higher value wins: wanted 300 among {200, 400} gives 400.
        return dc < db || (dc == db && candidate > best);
    };
    // An empty value list means the driver declared a range.
    if (!choices.values.empty()) {
        double best = choices.values.front();
        for (double v : choices.values)
            if (better(v, best)) best = v;
        return best;
    }
    double value = std::clamp(wanted, choices.min, choices.max);
    if (choices.quant > 0) {
        // Snap onto the step grid and stay inside the range.
        const double steps = std::round((value - choices.min) / choices.quant);
        value = choices.min + steps * choices.quant;
        // Rounding up can overshoot: min 0, max 500, step 200, wanted 500 gives 3 steps, which is
        // 600, so one step back to 400.
        if (value > choices.max) value -= choices.quant;
        if (value < choices.min) value = choices.min;
    }
    return value;
}

}  // namespace kartello::tools
