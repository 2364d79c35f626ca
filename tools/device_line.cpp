/*
 * Builds the name a person sees for a scanner and the single-line summary printed for each device.
 * display_name trims vendor and model and joins them, unless the model already begins with the
 * vendor as a whole word. format_device_line replaces control characters in the id and name, so
 * every device stays on one output line.
 */
#include "tools/device_line.hpp"

#include <algorithm>
#include <cctype>

namespace kartello::tools {
namespace {

std::string single_line(std::string_view text) {
    std::string out(text);
    std::replace_if(
        out.begin(), out.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool starts_with_word(std::string_view text, std::string_view word) {
    if (word.empty() || text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    }
    // The match must end at a non-alphanumeric character, so "Canon" matches "canon LiDE" but not
    // "Canonical".
    return text.size() == word.size() || !std::isalnum(static_cast<unsigned char>(text[word.size()]));
}

}  // namespace

std::string display_name(std::string_view vendor, std::string_view model) {
    vendor = trim(vendor);
    model = trim(model);
    // With no vendor, or a model that already names it, the model alone is used; if both are empty
    // the result is empty.
    if (vendor.empty() || starts_with_word(model, vendor)) return std::string(model.empty() ? vendor : model);
    if (model.empty()) return std::string(vendor);
    return std::string(vendor) + " " + std::string(model);
}

std::string format_device_line(const DeviceSummary& device) {
    return "id=" + single_line(device.id) + ",name=" + single_line(device.name) +
           ",isfeeder=" + (device.is_feeder ? "True" : "False") + ",isduplex=" + (device.is_duplex ? "True" : "False");
}

}  // namespace kartello::tools
