/*
 * Tests the two helpers behind the app's own URL scheme: content_type_for picks a content type
 * from the file extension, ignoring case, with application/octet-stream when no extension is
 * known, and asset_request_path turns a request path into a file path by percent-decoding it. The
 * decoded path is not normalised; ".." stays for the scope check to judge.
 */
#include <gtest/gtest.h>

#include "host/scheme_paths.hpp"

namespace kartello::host {
namespace {

TEST(SchemePaths, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-COQWZhne.js", "text/javascript"},
        {"/assets/INDEX.JS", "text/javascript"},
        {"/assets/index.css", "text/css"},
        {"/vendaro.svg", "image/svg+xml"},
        {"/assets/inter-latin-wght-normal.woff2", "font/woff2"},
        {"/home/u/Documents/Kartello/Set/KRT-00000001-front.jpg", "image/jpeg"},
        {"/home/u/Documents/scan.PNG", "image/png"},
        {"/home/u/Documents/no-extension", "application/octet-stream"},
        {"/home/u/dir.d/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(SchemePaths, DisplayReferencePaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"/%2Fhome%2Fu%2FDocuments%2FKartello%2Ffront0.jpg", "/home/u/Documents/Kartello/front0.jpg"},
        {"/%2Fhome%2Fu%2FDocuments%2FBase%20Set%2Fcard%231.jpg", "/home/u/Documents/Base Set/card#1.jpg"},
        {"/%2Fhome%2Fu%2FDocuments%2F..%2F.ssh%2Fid_rsa",
         "/home/u/Documents/../.ssh/id_rsa"},  // judged by the scope later
        {"/home/u/Documents/a.jpg", "/home/u/Documents/a.jpg"},
        {"/%2Fhome%2Fu%2Fa%00b.jpg", ""},  // a NUL byte leaves nothing to serve
    };
    for (const auto& [uri_path, path] : cases) EXPECT_EQ(asset_request_path(uri_path), path) << uri_path;
}

}  // namespace
}  // namespace kartello::host
