/*
 * Looks up the resolution stored for one device in the settings JSON. On any problem it falls back
 * to kDefaultResolution, so callers never see a parse error. The text overload does the lookup.
 * The id-only overload reads the user's config file into memory, at most 1 MiB, and hands its text
 * to the first.
 */
#include "tools/scanner_settings.hpp"

#include <cmath>
#include <fstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/user_dirs.hpp"
#include "platform/utf8_path.hpp"

namespace kartello::tools {

double chosen_resolution(const std::string& settings_text, const std::string& device_id) {
    // A byte order mark some editors add is not part of the JSON.
    std::string_view text = settings_text;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // With exceptions turned off, malformed text parses to a discarded value. That value is not an
    // object, so it leads to the default.
    const nlohmann::json settings = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!settings.is_object()) return kDefaultResolution;
    const auto scanners = settings.find("scanners");
    if (scanners == settings.end() || !scanners->is_object()) return kDefaultResolution;
    const auto scanner = scanners->find(device_id);
    if (scanner == scanners->end() || !scanner->is_object()) return kDefaultResolution;
    const auto resolution = scanner->find("resolution");
    if (resolution == scanner->end() || !resolution->is_number()) return kDefaultResolution;
    // Integer and floating JSON numbers both pass is_number and convert to double. 600 is returned
    // as is, while 1600 or 50 fall outside 75..1200 and give 300.
    const double dpi = resolution->get<double>();
    if (!std::isfinite(dpi) || dpi < kLowestResolution || dpi > kHighestResolution) return kDefaultResolution;
    return dpi;
}

double chosen_resolution(const std::string& device_id) {
    const auto file = platform::path_from_utf8(platform::config_dir()) / "kartello.conf";
    std::ifstream in(file, std::ios::binary);
    // A missing or unopenable file gives the default.
    if (!in) return kDefaultResolution;
    std::string text;
    // The file holds a few choices; a huge one is no settings file of ours.
    constexpr std::size_t kMaxBytes = 1 << 20;
    // Reading one byte past the limit tells a file of exactly 1 MiB from a larger one: gcount
    // exceeds kMaxBytes only for the latter.
    text.resize(kMaxBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxBytes) return kDefaultResolution;
    return chosen_resolution(text, device_id);
}

}  // namespace kartello::tools
