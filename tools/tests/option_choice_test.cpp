/*
 * Table-driven tests of the option-choice helpers. From the driver's option facts (source entries,
 * whether a duplex switch exists, and adf-mode entries), detect_capabilities reports feeder and
 * duplex support and choose_paper_path picks the source, switch and adf mode; choose_colour_mode
 * picks a colour entry from mode names, and choose_resolution picks a resolution from a list or a
 * range.
 */
#include "tools/option_choice.hpp"

#include <gtest/gtest.h>

namespace kartello::tools {
namespace {

TEST(Capabilities, ComeFromTheDriversOptions) {
    // The cases show that a feeder is recognised by names such as "ADF", "adf" or "Automatic
    // Document Feeder", and duplex by a "Duplex" entry, a duplex switch together with a feeder, or
    // an adf-mode "Duplex"; a transparency adapter is not a feeder, and a duplex switch without
    // one does not count.
    struct Case {
        const char* what;
        OptionFacts facts;
        bool feeder, duplex;
    } cases[] = {
        {"no source option", {}, false, false},
        {"flatbed only", {{"Flatbed"}, false, {}}, false, false},
        {"test backend", {{"Flatbed", "Automatic Document Feeder"}, false, {}}, true, false},
        {"front and duplex", {{"Flatbed", "ADF Front", "ADF Duplex"}, false, {}}, true, true},
        {"lower-case names", {{"flatbed", "adf"}, false, {}}, true, false},
        {"plain duplex entry", {{"Simplex", "Duplex"}, false, {}}, true, true},
        {"feeder with a duplex switch", {{"Flatbed", "ADF"}, true, {}}, true, true},
        {"duplex switch without a feeder", {{"Flatbed"}, true, {}}, false, false},
        {"adf-mode option", {{"Flatbed", "ADF"}, false, {"Simplex", "Duplex"}}, true, true},
        {"adf-mode simplex only", {{"Flatbed", "ADF"}, false, {"Simplex"}}, true, false},
        {"transparency unit", {{"Flatbed", "Transparency Adapter"}, false, {}}, false, false},
    };
    for (const auto& c : cases) {
        const Capabilities caps = detect_capabilities(c.facts);
        // Streaming c.what labels which table row failed.
        EXPECT_EQ(caps.is_feeder, c.feeder) << c.what;
        EXPECT_EQ(caps.is_duplex, c.duplex) << c.what;
    }
}

TEST(PaperPath, PrefersBothSidesThenTheFeeder) {
    // A source entry that scans both sides is taken over front and back entries, so the duplex
    // switch is left alone.
    auto path = choose_paper_path({{"Flatbed", "ADF Front", "ADF Back", "ADF Duplex"}, false, {}});
    EXPECT_EQ(path.source, "ADF Duplex");
    EXPECT_TRUE(path.feeder);
    EXPECT_FALSE(path.duplex_switch);

    // With no duplex source entry, the feeder source is combined with the switch and the "Duplex"
    // adf mode.
    path = choose_paper_path({{"Flatbed", "Automatic Document Feeder"}, true, {"Simplex", "Duplex"}});
    EXPECT_EQ(path.source, "Automatic Document Feeder");
    EXPECT_TRUE(path.duplex_switch);
    EXPECT_EQ(path.adf_mode, "Duplex");
    EXPECT_TRUE(path.feeder);

    // Without a feeder no source is set, and the duplex switch stays off although the driver
    // offers it.
    path = choose_paper_path({{"Flatbed", "Transparency Adapter"}, true, {}});
    EXPECT_FALSE(path.source.has_value());  // the driver's default: the glass
    EXPECT_FALSE(path.duplex_switch);
    EXPECT_FALSE(path.feeder);
}

TEST(ColourMode, PicksTheColourEntryWhateverItsSpelling) {
    struct Case {
        std::vector<std::string> modes;
        std::optional<std::string> expected;
    } cases[] = {
        {{"Lineart", "Gray", "Color"}, "Color"},
        {{"Binary", "Gray", "Colour"}, "Colour"},
        {{"24bit Color[Fast]", "Color", "Gray"}, "Color"},  // the plain name first
        {{"Black & White", "True Gray", "24bit Color"}, "24bit Color"},
        {{"Lineart", "Gray"}, std::nullopt},
        {{}, std::nullopt},
    };
    // Without a colour-like entry the result is nullopt; "24bit Color[Fast]" loses to the exact
    // "Color".
    for (const auto& c : cases) EXPECT_EQ(choose_colour_mode(c.modes), c.expected);
}

TEST(Resolution, Is300WhenPossibleOtherwiseTheNearest) {
    struct Case {
        // Each case gives either a list of values or, with an empty list, a range as lower end,
        // upper end and step. Traced: {150, 600, 1200} gives 150, which is 150 from 300 against
        // 300 for 600; range 50..1200 step 0 or 1 gives 300; 400..1200 gives its lower end 400 and
        // 50..200 its upper end 200.
        ResolutionChoices choices;
        double expected;
    } cases[] = {
        {{{75, 150, 300, 600}}, 300}, {{{100, 200, 400, 600}}, 400},  // 200 and 400 are equally near: the sharper one
        {{{150, 600, 1200}}, 150},    {{{}, 50, 1200, 0}, 300},      {{{}, 50, 1200, 1}, 300},
        {{{}, 75, 1200, 100}, 275},  // on the driver's grid: 75, 175, 275, ...
        {{{}, 400, 1200, 0}, 400},    {{{}, 50, 200, 0}, 200},       {{{}, 100, 250, 60}, 220},  // 340 is past the end
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(choose_resolution(c.choices), c.expected);
}

}  // namespace
}  // namespace kartello::tools
