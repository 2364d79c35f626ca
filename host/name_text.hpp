#pragma once
// File names are bytes; the page speaks UTF-8 text. A name that is not UTF-8 (a folder copied from an old disk,
// say) travels as text in which each byte that is no part of a UTF-8 character becomes one code point of the
// private-use range U+10FF80..U+10FFFF: the page shows those as "\uFFFD" and gives the name back unchanged, and
// the host turns it back into the very bytes before it touches the file system.
#include <string>
#include <string_view>

namespace kartello::host {

// The text for a name (or path) of bytes: UTF-8 unchanged, every other byte as its code point.
std::string name_to_text(std::string_view bytes);

// The bytes a text from the page stands for: every code point U+10FF80..U+10FFFF becomes its byte again.
std::string text_to_name(std::string_view text);

}  // namespace kartello::host
