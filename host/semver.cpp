/*
 * Parses semantic version text into SemVer and orders two of them. Parsing drops an optional
 * leading v, checks and discards build metadata after '+', splits the pre-release after the first
 * remaining '-' into dot-separated identifiers, then requires exactly three numeric core parts.
 * Comparison goes through major, minor and patch, then the pre-release identifiers one by one.
 */
#include "host/semver.hpp"

#include <cctype>

namespace kartello::host {
namespace {

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!std::isdigit(c)) return false;
    return true;
}

bool valid_identifier(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '-') return false;
    return true;
}

std::optional<std::uint64_t> numeric_part(const std::string& text) {
    // Leading zeros are refused, and more than 19 digits could overflow 64 bits; nineteen nines
    // still fit, so stoull cannot throw here.
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0') || text.size() > 19) return std::nullopt;
    return std::stoull(text);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        // At npos, end - start wraps to a huge count and substr takes the rest; an empty text or
        // two separators in a row give empty parts, which the callers refuse.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::optional<SemVer> parse_semver(const std::string& input) {
    std::string text = input;
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
    // The '+' is cut off first, so a '-' inside build metadata, as in 1.0.0+build-7, never starts
    // a pre-release.
    if (const auto plus = text.find('+'); plus != std::string::npos) {
        for (const auto& id : split(text.substr(plus + 1), '.'))
            if (!valid_identifier(id)) return std::nullopt;
        text.erase(plus);
    }
    SemVer version;
    if (const auto dash = text.find('-'); dash != std::string::npos) {
        version.prerelease = split(text.substr(dash + 1), '.');
        for (const auto& id : version.prerelease)
            if (!valid_identifier(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
        text.erase(dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = numeric_part(core[0]), minor = numeric_part(core[1]), patch = numeric_part(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    if (prerelease.empty() || other.prerelease.empty())
        return prerelease.empty() <=> other.prerelease.empty();  // the release is greater
    for (std::size_t i = 0; i < prerelease.size() && i < other.prerelease.size(); ++i) {
        const auto& a = prerelease[i];
        const auto& b = other.prerelease[i];
        const bool a_num = all_digits(a), b_num = all_digits(b);
        if (a_num && b_num) {
            if (auto c = a.size() <=> b.size(); c != 0) return c;  // no leading zeros: longer is larger
            if (auto c = a <=> b; c != 0) return c;
        } else if (a_num != b_num) {
            // Numeric identifiers sort before alphanumeric ones, so 1.0.0-1 comes before
            // 1.0.0-alpha.
            return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a <=> b; c != 0) {
            return c;
        }
    }
    // Every shared identifier was equal, so the longer list is greater: 1.0.0-alpha comes before
    // 1.0.0-alpha.1.
    return prerelease.size() <=> other.prerelease.size();
}

}  // namespace kartello::host
