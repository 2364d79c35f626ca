#pragma once
// The update check's pure parts: the request address and the release manifest.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kartello::host {

class UpdateError : public std::runtime_error {
public:
    explicit UpdateError(const std::string& message) : std::runtime_error(message) {}
};

// Undoes percent-encoding, then fills "{{target}}", "{{arch}}" and "{{current_version}}".
std::string build_update_url(const std::string& endpoint, const std::string& target, const std::string& arch,
                             const std::string& current_version);

// Only https, or plain http to a loopback address. Throws UpdateError otherwise.
void require_secure_address(const std::string& url);

struct UpdateManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
    bool with_elevated_task = false;
    std::optional<std::uint64_t> size;  // the package's size in bytes, where the manifest gives it
};

// Reads the manifest: a `platforms` entry under `platform_key`, or top-level `url` and `signature`.
// Throws UpdateError naming the missing or ill-typed field.
UpdateManifest parse_manifest(const nlohmann::json& manifest, const std::string& platform_key);

}  // namespace kartello::host
