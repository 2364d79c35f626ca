#pragma once
// The host's fixed configuration: identity, window, scopes, scanner tool declarations and updater settings.
// Everything here is decided at build time; the code that enforces each item reads it from here.
#include <string>
#include <vector>

namespace kartello::host {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
};

struct WindowConfig {
    std::string label;
    std::string title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool resizable;
};

// Where a scope pattern is anchored.
enum class ScopeRoot { Document, Temp, Config, Anywhere };

// How a pattern matches below its root.
enum class ScopeMatch {
    Exactly,          // the root folder itself
    ItselfAndBelow,   // the root and everything below it
    NamedFile,        // the file `name` directly inside the root
    NumberedFile,     // like NamedFile, also `name` followed by "." and a number of up to 4 digits
    FileNamedAnyDepth // any path whose last component is `name`, at any depth
};

struct ScopePattern {
    ScopeRoot root;
    ScopeMatch match;
    std::string name;  // for NamedFile, NumberedFile and FileNamedAnyDepth
};

struct ToolArg {
    bool fixed;
    std::string text;  // the fixed value, or the validator (a regular expression applied as a search)
};

struct ToolDeclaration {
    std::string name;  // as the page names it, e.g. "tools/scanlist"
    std::vector<ToolArg> args;
};

struct UpdaterConfig {
    std::string base_url;    // scheme and host of the update service; empty: checks fail quietly
    std::string endpoint_path;
    std::string public_key;  // minisign public key text, Base64-encoded
    std::string target;
    std::string arch;
};

struct HostConfig {
    Identity identity;
    WindowConfig window;
    std::vector<ScopePattern> file_scope;
    std::vector<ScopePattern> display_scope;
    std::vector<std::string> http_scope;  // allowed address patterns; empty refuses every request
    std::string open_address_pattern;
    std::vector<ToolDeclaration> tools;
    UpdaterConfig updater;
    std::string page_scheme;
    std::string page_url;
    std::string dev_url;
    std::string asset_scheme;
};

const HostConfig& host_config();

// The update endpoint with its placeholders: base address + endpoint path.
std::string update_endpoint(const UpdaterConfig& config);

}  // namespace kartello::host
