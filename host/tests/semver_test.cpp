/*
 * Tests parse_semver, which gives an empty result for text that is not a version, and the ordering
 * of parsed versions by semantic versioning precedence.
 */
#include <gtest/gtest.h>

#include "host/semver.hpp"

namespace kartello::host {
namespace {

TEST(SemVer, Precedence) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    // Numbers compare as numbers (9 < 10), a pre-release sorts below its release, numeric
    // identifiers sort below alphanumeric ones, and a shorter identifier list sorts below a longer
    // one with the same start.
    const Case cases[] = {
        {"1.0.10", "1.0.11"},
        {"1.0.9", "1.0.10"},
        {"1.0.10", "1.1.0"},
        {"1.9.9", "2.0.0"},
        {"1.0.10-beta", "1.0.10"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-rc.1", "1.0.0"},
    };
    for (const auto& c : cases) {
        const auto lower = parse_semver(c.lower), higher = parse_semver(c.higher);
        ASSERT_TRUE(lower && higher) << c.lower << " " << c.higher;
        EXPECT_LT(*lower, *higher) << c.lower << " < " << c.higher;
        // Checking both operators catches an ordering where < and > disagree.
        EXPECT_GT(*higher, *lower) << c.higher << " > " << c.lower;
    }
}

TEST(SemVer, EqualVersions) {
    // A leading "v" is accepted; build metadata after "+" is ignored.
    EXPECT_EQ(*parse_semver("1.0.10"), *parse_semver("v1.0.10"));
    EXPECT_EQ(*parse_semver("1.0.10+build.7"), *parse_semver("1.0.10"));  // build metadata does not count
}

TEST(SemVer, RejectsWhatIsNotAVersion) {
    // Refused: anything but three parts, leading zeros, empty parts, pre-releases or builds,
    // non-digits and a leading minus.
    for (const char* text :
         {"", "1", "1.0", "1.0.10.1", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-01", "1..0", "latest", "1.0.0+", "-1.0.0"})
        EXPECT_FALSE(parse_semver(text)) << text;
}

}  // namespace
}  // namespace kartello::host
