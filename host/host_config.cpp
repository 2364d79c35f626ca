#include "host/host_config.hpp"

#include "facts/facts.hpp"
#include "host/version.hpp"

#ifndef KARTELLO_UPDATE_URL
#define KARTELLO_UPDATE_URL ""
#endif
#ifndef KARTELLO_UPDATE_PUBKEY
#define KARTELLO_UPDATE_PUBKEY ""
#endif

namespace kartello::host {

const HostConfig& host_config() {
    static const HostConfig config{
        .identity =
            {
                .product_name = facts::kProductName,
                .version = kVersion,
                .identifier = facts::kIdentifier,
                .description = "Kartello is the native Mac application pupose built for scanning sports cards, TCG "
                               "cards and any other type of trading cards",
            },
        .window =
            {
                .label = "main",
                .title = facts::kProductName,
                .width = 980,
                .height = 620,
                .min_width = 980,
                .min_height = 620,
                .resizable = true,
            },
        .file_scope =
            {
                {ScopeRoot::Document, ScopeMatch::ItselfAndBelow, ""},
                {ScopeRoot::Temp, ScopeMatch::Exactly, ""},
                // Only writing such a file: no folder is made, nothing moved or removed through this rule.
                {ScopeRoot::Anywhere, ScopeMatch::FileNamedAnyDepth, ".DS_Store", UseWriteFile},
                {ScopeRoot::Config, ScopeMatch::NamedFile, "vendaro.conf", UseAny, true},
                // The choice of card finder, kept apart so that "vendaro.conf" keeps its fixed content.
                {ScopeRoot::Config, ScopeMatch::NamedFile, "kartello.conf", UseAny, true},
                // Where settings files that cannot be parsed are kept aside before the defaults replace them, each
                // under a name of its own ("vendaro.conf.bad", "vendaro.conf.bad.2", ...).
                {ScopeRoot::Config, ScopeMatch::NumberedFile, "vendaro.conf.bad"},
            },
        .display_scope =
            {
                {ScopeRoot::Document, ScopeMatch::ItselfAndBelow, ""},
                {ScopeRoot::Temp, ScopeMatch::Exactly, ""},
            },
        .core_scope =
            {
                {ScopeRoot::Document, ScopeMatch::ItselfAndBelow, ""},
            },
        .core_commands =
            {
                {"get_cards_2", {"path", "outPath"}},
                {"get_cards_precise", {"path", "outPath"}},
                {"cut_card", {"path", "outPath"}},
                {"card_outline", {"path"}},
                {"crop_image", {"inputPath", "outputPath"}},
                {"rotate_image", {"path"}},
                {"add_border_image", {"path"}},
                {"show_in_folder", {"path"}},
                {"print_value", {}},
            },
        .http_scope = {},
        .open_address_pattern = facts::kOpenAddressPattern,
        // Checked against the shared facts' toolTemplates by a test: the page's in-memory host launches from those.
        .tools =
            {
                {"tools/scanlist", {{true, "--list"}}},
                // Pages are scanned only into the library's scratch folder.
                {"tools/scanline",
                 {{true, "--scan"},
                  {false,
                   R"(\S*)",
                   {{ScopeRoot::Document, ScopeMatch::NamedFile,
                     std::string(facts::kLibraryRootName) + "/" + facts::kScratchFolderName}}},
                  {true, "--device"},
                  {false, R"(\S*)"}}},
            },
        .updater =
            {
                .base_url = KARTELLO_UPDATE_URL,
                .endpoint_path = "/api/v2/desktop-releases/{{target}}/{{arch}}/{{current_version}}",
                .public_key = KARTELLO_UPDATE_PUBKEY,
                .target = "linux",
                .arch = "x86_64",
                .check_timeout_ms = 30000,
                .max_manifest_bytes = 1u << 20,
                .download_low_speed_bytes = 1024,
                .download_low_speed_time_s = 60,
                .max_download_bytes = 1ull << 30,
            },
        .page_scheme = "kartello",
        .page_url = "kartello://app/index.html",
        .dev_url = "http://localhost:1420",
        .asset_scheme = "asset",
    };
    return config;
}

std::string update_endpoint(const UpdaterConfig& config) {
    std::string base = config.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + config.endpoint_path;
}

}  // namespace kartello::host
