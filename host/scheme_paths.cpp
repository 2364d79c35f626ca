/*
 * Maps request paths to what the custom schemes answer with: a content type chosen by extension,
 * and the file path carried percent-encoded in an asset address.
 */
#include "host/scheme_paths.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace kartello::host {

std::string content_type_for(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},  {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},  {".webp", "image/webp"},       {".bmp", "image/bmp"},
        {".tif", "image/tiff"}, {".tiff", "image/tiff"},       {".ico", "image/x-icon"},
        {".woff", "font/woff"}, {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
        {".txt", "text/plain"}, {".wasm", "application/wasm"},
    };
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot counts only in the last component: "/a.d/README" has no extension and, like an unknown
    // one, gets "application/octet-stream"; ".JS" is lowered to ".js".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it = types.find(extension);
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::string asset_request_path(const std::string& uri_path) {
    char* unescaped = g_uri_unescape_string(uri_path.c_str(), nullptr);
    // When unescaping fails, the path is empty, and path normalisation later refuses it.
    std::string path = unescaped ? unescaped : "";
    g_free(unescaped);
    // "/" + encodeURIComponent("/home/...") gives "//home/..." once unescaped.
    if (path.size() > 1 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
    return path;
}

}  // namespace kartello::host
