// The update check's request address and manifest reading.
#include <gtest/gtest.h>

#include "host/host_config.hpp"
#include "host/update_manifest.hpp"

namespace kartello::host {
namespace {

// build_update_url percent-decodes the endpoint first, accepting either case of hex digit, then
// fills {{target}}, {{arch}} and {{current_version}}. Encoded and plain placeholders give the same
// address, and a "%" at the end is kept as written.
TEST(UpdateUrl, PlaceholdersAfterPercentDecoding) {
    struct Case {
        const char* endpoint;
        const char* expected;
    };
    const Case cases[] = {
        {"https://u.example/api/v2/desktop-releases/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D",
         "https://u.example/api/v2/desktop-releases/linux/x86_64/1.0.10"},
        {"https://u.example/api/v2/desktop-releases/{{target}}/{{arch}}/{{current_version}}",
         "https://u.example/api/v2/desktop-releases/linux/x86_64/1.0.10"},
        {"https://u.example/%7b%7btarget%7d%7d?v={{current_version}}", "https://u.example/linux?v=1.0.10"},
        {"https://u.example/100%", "https://u.example/100%"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_update_url(c.endpoint, "linux", "x86_64", "1.0.10"), c.expected);
    // update_endpoint joins the base address with the configured endpoint path, leaving the
    // placeholders unfilled and giving no doubled slash.
    EXPECT_EQ(update_endpoint(
                  UpdaterConfig{"https://u.example/", host_config().updater.endpoint_path, "", "", "", 0, 0, 0, 0, 0}),
              "https://u.example/api/v2/desktop-releases/{{target}}/{{arch}}/{{current_version}}");
}

TEST(UpdateUrl, HttpsOnlyExceptLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://updates.example/x", true},
        {"HTTPS://updates.example/x", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://localhost/x", true},
        {"http://[::1]:9/x", true},
        {"http://updates.example/x", false},
        {"http://127.0.0.1.evil.example/x", false},
        {"http://127.1.2.3/x", true},
        {"http://user@updates.example/x", false},
        {"http://127.0.0.1@updates.example/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///tmp/x", false},
        {"updates.example", false},
    };
    for (const auto& c : cases) {
        if (c.allowed) EXPECT_NO_THROW(require_secure_address(c.url)) << c.url;
        else EXPECT_THROW(require_secure_address(c.url), UpdateError) << c.url;
    }
}

// With a platforms object, url, signature, with_elevated_task and size come from the target's
// entry, while version, notes and pub_date stay at the top. Without one, url and signature are
// read at the top. A null notes counts as absent, and absent optional fields read as empty or
// false.
TEST(UpdateManifestTest, ReadsPlatformEntryOrTopLevel) {
    const auto with_platforms = parse_manifest(nlohmann::json::parse(R"({
        "version": "1.1.0", "notes": "Faster cutting", "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {
            "windows-x86_64": {"url": "https://u.example/win.zip", "signature": "W"},
            "linux-x86_64": {"url": "https://u.example/linux.deb", "signature": "L", "with_elevated_task": true,
                             "size": 5000000000}
        }})"),
                                               "linux-x86_64");
    EXPECT_EQ(with_platforms.version, "1.1.0");
    EXPECT_EQ(with_platforms.notes, "Faster cutting");
    EXPECT_EQ(with_platforms.pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(with_platforms.url, "https://u.example/linux.deb");
    // 5,000,000,000 is more than 2^32 = 4,294,967,296, so the size must be held in more than 32
    // bits.
    EXPECT_EQ(with_platforms.size, 5000000000u);
    EXPECT_EQ(with_platforms.signature, "L");
    EXPECT_TRUE(with_platforms.with_elevated_task);

    const auto top_level = parse_manifest(
        nlohmann::json::parse(
            R"({"version": "2.0.0", "url": "https://u.example/a.zip", "signature": "S", "notes": null})"),
        "linux-x86_64");
    EXPECT_EQ(top_level.url, "https://u.example/a.zip");
    EXPECT_EQ(top_level.signature, "S");
    EXPECT_FALSE(top_level.notes);
    EXPECT_FALSE(top_level.pub_date);
    EXPECT_FALSE(top_level.with_elevated_task);
    EXPECT_FALSE(top_level.size);
}

// Each manifest throws UpdateError whose message contains the given text. The cases are a root
// that is not an object, a missing or wrongly typed field, a version that is not semantic, an
// unreadable pub_date, platforms that are not an object or lack the target, an entry that is not
// an object, and a size that is not a positive integer.
TEST(UpdateManifestTest, MissingOrIllTypedFieldsAreErrors) {
    struct Case {
        const char* manifest;
        const char* mentions;
    };
    const Case cases[] = {
        {R"([])", "not a JSON object"},
        {R"({"url": "u", "signature": "s"})", "`version`"},
        {R"({"version": 110, "url": "u", "signature": "s"})", "`version`"},
        {R"({"version": "one", "url": "u", "signature": "s"})", "semantic version"},
        {R"({"version": "1.1.0", "signature": "s"})", "`url`"},
        {R"({"version": "1.1.0", "url": "u"})", "`signature`"},
        {R"({"version": "1.1.0", "url": 5, "signature": "s"})", "`url`"},
        {R"({"version": "1.1.0", "url": "u", "signature": "s", "notes": 3})", "`notes`"},
        {R"({"version": "1.1.0", "url": "u", "signature": "s", "pub_date": true})", "`pub_date`"},
        {R"({"version": "1.1.0", "url": "u", "signature": "s", "pub_date": "yesterday"})", "`pub_date`"},
        {R"({"version": "1.1.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})", "linux-x86_64"},
        {R"({"version": "1.1.0", "platforms": {"linux-x86_64": {"url": "u"}}})", "`signature`"},
        {R"({"version": "1.1.0", "platforms": {"linux-x86_64": "u"}})", "not an object"},
        {R"({"version": "1.1.0", "platforms": []})", "`platforms`"},
        {R"({"version": "1.1.0", "platforms": {"linux-x86_64": {"url": "u", "signature": "s", "with_elevated_task": "yes"}}})",
         "`with_elevated_task`"},
        {R"({"version": "1.1.0", "url": "u", "signature": "s", "size": -5})", "`size`"},
        {R"({"version": "1.1.0", "url": "u", "signature": "s", "size": 0})", "`size`"},
        {R"({"version": "1.1.0", "url": "u", "signature": "s", "size": 1.5})", "`size`"},
        {R"({"version": "1.1.0", "url": "u", "signature": "s", "size": "12"})", "`size`"},
    };
    for (const auto& c : cases) {
        // Another exception type escapes the loop and fails the test as an error. An accepted
        // manifest is recorded without stopping, so every case still runs.
        try {
            parse_manifest(nlohmann::json::parse(c.manifest), "linux-x86_64");
            ADD_FAILURE() << "accepted " << c.manifest;
        } catch (const UpdateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace kartello::host
