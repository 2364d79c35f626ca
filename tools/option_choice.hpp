#pragma once
// Which source, mode and resolution to ask a scanner for, decided from what its options offer.
// Pure: the SANE side only collects the option facts and applies the choices.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kartello::tools {

// Drivers name their sources freely ("ADF Front", "Automatic Document Feeder", "ADF Duplex", "Duplex").
bool names_feeder(std::string_view source_entry);
bool names_duplex(std::string_view source_entry);

// What the driver's options say about the paper path.
struct OptionFacts {
    std::vector<std::string> sources;    // entries of the `source` option, empty when it has none
    bool has_duplex_switch = false;      // a boolean `duplex` option
    std::vector<std::string> adf_modes;  // entries of an `adf-mode` option, empty when it has none
};

struct Capabilities {
    bool is_feeder = false;
    bool is_duplex = false;
};

Capabilities detect_capabilities(const OptionFacts& facts);

// The paper path a scan uses: the device offers it, so a duplex feeder scans both sides, a feeder every
// sheet and anything else one page.
struct PaperPath {
    std::optional<std::string> source;    // source entry to select; none leaves the driver's default
    bool duplex_switch = false;           // turn the boolean `duplex` option on
    std::optional<std::string> adf_mode;  // `adf-mode` entry to select
    bool feeder = false;                  // sheets are fed until the feeder is empty
};

PaperPath choose_paper_path(const OptionFacts& facts);

// A colour entry of the `mode` option ("Color", "Colour", "24bit Color"), none when the device has no colour.
std::optional<std::string> choose_colour_mode(const std::vector<std::string>& modes);

// A resolution constraint as the driver declares it: a list of values, or a range with an optional step.
struct ResolutionChoices {
    std::vector<double> values;  // word list; empty for a range
    double min = 0, max = 0, quant = 0;
};

// 300 dpi when the device can, otherwise the nearest value it can do (the higher one on a tie).
double choose_resolution(const ResolutionChoices& choices, double wanted = 300.0);

}  // namespace kartello::tools
