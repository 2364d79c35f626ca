#pragma once
// The two URI schemes of the window: the embedded interface files ("kartello://app/...") and display
// references of files on disk ("asset://localhost/<encoded path>"), the latter only inside the display scope.
#include <webkit2/webkit2.h>

#include <string>

namespace kartello::host {

// The content type the window needs for a file name (by extension).
std::string content_type_for(const std::string& path);

// `page_origin` is the origin allowed to read display references (their pictures go into canvases).
void register_schemes(WebKitWebContext* context, const std::string& page_origin);

// The file path inside a display reference's URI path ("/%2Fhome%2F..." -> "/home/...").
std::string asset_request_path(const std::string& uri_path);

}  // namespace kartello::host
