#pragma once
// The two URI schemes of the window: the embedded interface files ("kartello://app/...") and display
// references of files on disk ("asset://localhost/<encoded path>", or a small copy of a picture with
// "?thumb=WIDTHxHEIGHT"), the latter only inside the display scope.
#include <webkit2/webkit2.h>

#include <string>

namespace kartello::host {

// `page_origin` is the origin allowed to read display references (their pictures go into canvases).
void register_schemes(WebKitWebContext* context, const std::string& page_origin);

}  // namespace kartello::host
