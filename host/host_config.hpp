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
    Exactly,           // the root folder itself
    ItselfAndBelow,    // the root and everything below it
    NamedFile,         // exactly the path `name` below the root (a file, or a folder such as "a/b")
    NumberedFile,      // like NamedFile, also `name` followed by "." and a number of up to 4 digits
    FileNamedAnyDepth  // any path whose last component is `name`, at any depth
};

// What an operation does to the path it is given; a pattern admits some of these uses.
enum ScopeUse : unsigned {
    UseRead = 1,       // read a file, list a folder, ask for metadata or existence
    UseWriteFile = 2,  // create or replace a file
    UseCreateDir = 4,  // create a folder (and its missing parents)
    UseRemove = 8,     // remove a file or folder
    UseRename = 16,    // move something away from, or onto, the path
    UseAny = 31,
};

struct ScopePattern {
    ScopeRoot root;
    ScopeMatch match;
    std::string name;  // for NamedFile (may name a path below the root), NumberedFile and FileNamedAnyDepth
    unsigned uses = UseAny;
    // A symbolic link at a path this pattern admits may be read through wherever it leads (a settings file kept
    // in a dotfiles folder and linked into place); writes replace the link itself and never go through it.
    bool read_through_link = false;
};

struct ToolArg {
    bool fixed;
    std::string text;  // the fixed value, or the validator (a regular expression applied as a search)
    // For a file pattern: the folders its files may be written to (empty: not a path).
    std::vector<ScopePattern> folder_scope = {};
};

// The path arguments of one core command, as the window may call it.
struct CoreCommandPaths {
    std::string command;
    std::vector<std::string> path_args;
};

struct ToolDeclaration {
    std::string name;  // as the page names it, e.g. "tools/scanlist"
    std::vector<ToolArg> args;
};

struct UpdaterConfig {
    std::string base_url;  // scheme and host of the update service; empty: checks fail quietly
    std::string endpoint_path;
    std::string public_key;  // minisign public key text, Base64-encoded
    std::string target;
    std::string arch;
    long check_timeout_ms;  // the manifest check answers within this time
    unsigned long long max_manifest_bytes;
    long download_low_speed_bytes;          // a download slower than this many bytes a second ...
    long download_low_speed_time_s;         // ... for this long ends; a slow but steady line is never cut
    unsigned long long max_download_bytes;  // the package's size cap where the manifest gives no size
};

struct HostConfig {
    Identity identity;
    WindowConfig window;
    std::vector<ScopePattern> file_scope;
    std::vector<ScopePattern> display_scope;
    // Core commands called from the window reach only these folders; every core command has a row below.
    std::vector<ScopePattern> core_scope;
    std::vector<CoreCommandPaths> core_commands;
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
