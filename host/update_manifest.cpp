/*
 * Turns the configured update endpoint into a request address, checks whether an address may be
 * fetched, and reads a release manifest into an UpdateManifest. build_update_url decodes the
 * endpoint before it fills the placeholders. require_secure_address is a separate check that the
 * caller applies to an address. parse_manifest walks the JSON through the helpers in the anonymous
 * namespace. Those helpers treat a key set to null like a missing key, and they throw UpdateError
 * naming the field and, inside a platforms entry, the platform key.
 */
#include "host/update_manifest.hpp"

#include <arpa/inet.h>
#include <glib.h>

#include <cctype>

#include "host/semver.hpp"

namespace kartello::host {
namespace {

// Gives the value of one hexadecimal digit in either case, or -1 so the caller can tell a
// non-digit apart.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two characters after it; when they are not both hex digits the '%' is copied
        // as it stands, so "100%" and "%zz" pass through unchanged while "%2F" becomes '/'.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // Each search resumes after the inserted text, so a replacement that itself contains `from` is
    // not expanded again.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Null counts as absent, so `"notes": null` reads like a missing key; the returned pointer points
// into `object` and is valid only while it lives.
const nlohmann::json* optional_field(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// `where` is appended to the field name in messages: empty at top level, or " for <platform_key>"
// inside a platforms entry.
std::string required_string(const nlohmann::json& object, const char* key, const std::string& where) {
    const auto* value = optional_field(object, key);
    if (!value) throw UpdateError("the update manifest has no `" + std::string(key) + "`" + where);
    if (!value->is_string())
        throw UpdateError("the update manifest's `" + std::string(key) + "`" + where + " is not a text");
    return value->get<std::string>();
}

std::optional<std::string> optional_string(const nlohmann::json& object, const char* key) {
    const auto* value = optional_field(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw UpdateError("the update manifest's `" + std::string(key) + "` is not a text");
    return value->get<std::string>();
}

}  // namespace

std::string build_update_url(const std::string& endpoint, const std::string& target, const std::string& arch,
                             const std::string& current_version) {
    // Decoding comes first, so percent-encoded braces such as "%7B%7Btarget%7D%7D" become
    // placeholders; the filled-in values are inserted as given and are not encoded.
    std::string url = percent_decode(endpoint);
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    replace_all(url, "{{current_version}}", current_version);
    return url;
}

void require_secure_address(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) throw UpdateError("the address " + url + " is not a web address");
    const std::string scheme = lower(url.substr(0, scheme_end));
    if (scheme == "https") return;
    if (scheme == "http") {
        std::string rest = url.substr(scheme_end + 3);
        rest = rest.substr(0, rest.find_first_of("/?#"));
        if (const auto at = rest.rfind('@'); at != std::string::npos) rest.erase(0, at + 1);
        std::string host;
        if (!rest.empty() && rest[0] == '[') {
            host = rest.substr(0, rest.find(']') + 1);
        } else {
            host = rest.substr(0, rest.find(':'));
        }
        host = lower(host);
        // Only an address literal in 127.0.0.0/8 (a name such as "127.0.0.1.example" could lead anywhere).
        in_addr address{};
        if (host == "localhost" || host == "[::1]" ||
            (inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127))
            return;
    }
    throw UpdateError("updates are only fetched over https (" + url + ")");
}

UpdateManifest parse_manifest(const nlohmann::json& manifest, const std::string& platform_key) {
    if (!manifest.is_object()) throw UpdateError("the update manifest is not a JSON object");
    UpdateManifest result;
    result.version = required_string(manifest, "version", "");
    // A version that fails to parse is refused here, so later parse_semver calls on result.version
    // succeed.
    if (!parse_semver(result.version))
        throw UpdateError("the update manifest's `version` " + result.version + " is not a semantic version");
    result.notes = optional_string(manifest, "notes");
    result.pub_date = optional_string(manifest, "pub_date");
    if (result.pub_date) {
        // Only validity is checked: the manifest's own text is kept and the parsed value is
        // released at once. With no default zone given, a time that carries no zone is refused.
        GDateTime* parsed = g_date_time_new_from_iso8601(result.pub_date->c_str(), nullptr);
        if (!parsed)
            throw UpdateError("the update manifest's `pub_date` " + *result.pub_date + " is not a date and time");
        g_date_time_unref(parsed);
    }
    // Without `platforms` the download fields are read from the top level. With it, the entry
    // named by platform_key must exist and is the only place they are read from; top-level url and
    // signature are then ignored.
    const nlohmann::json* source = &manifest;
    std::string where;
    if (const auto* platforms = optional_field(manifest, "platforms")) {
        if (!platforms->is_object()) throw UpdateError("the update manifest's `platforms` is not an object");
        const auto entry = platforms->find(platform_key);
        if (entry == platforms->end()) throw UpdateError("the update manifest has no entry for " + platform_key);
        if (!entry->is_object())
            throw UpdateError("the update manifest's entry for " + platform_key + " is not an object");
        source = &*entry;
        where = " for " + platform_key;
    }
    result.url = required_string(*source, "url", where);
    result.signature = required_string(*source, "signature", where);
    if (const auto* elevated = optional_field(*source, "with_elevated_task")) {
        if (!elevated->is_boolean()) throw UpdateError("the update manifest's `with_elevated_task` is not a boolean");
        result.with_elevated_task = elevated->get<bool>();
    }
    if (const auto* size = optional_field(*source, "size")) {
        // nlohmann stores a non-negative JSON integer as unsigned, so negative numbers and
        // fractions are refused here, and so is 0.
        if (!size->is_number_unsigned() || size->get<std::uint64_t>() == 0)
            throw UpdateError("the update manifest's `size` is not a positive whole number");
        result.size = size->get<std::uint64_t>();
    }
    return result;
}

}  // namespace kartello::host
