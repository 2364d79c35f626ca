#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and their precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kartello::host {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers; build metadata is not kept

    // Precedence: build metadata is ignored; a pre-release sorts before its release.
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

// Accepts an optional leading "v". Returns nothing for text that is not a semantic version.
std::optional<SemVer> parse_semver(const std::string& text);

}  // namespace kartello::host
