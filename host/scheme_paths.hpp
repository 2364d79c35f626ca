#pragma once
// What the window's schemes need to know about a request path.
#include <string>

namespace kartello::host {

// The content type the window needs for a file name (by extension); JavaScript must be "text/javascript"
// or the page stays blank.
std::string content_type_for(const std::string& path);

// The file path inside a display reference's URI path ("/%2Fhome%2F..." -> "/home/...").
std::string asset_request_path(const std::string& uri_path);

}  // namespace kartello::host
