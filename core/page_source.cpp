/*
 * Both overloads delegate to decode_page_bgr; only the path overload passes page_decode_limit.
 */
#include "core/page_source.hpp"

namespace kartello::core {

DecodedPage read_page(const std::string& path) { return decode_page_bgr(path, page_decode_limit); }

DecodedPage read_page(const EncodedImage& image) { return decode_page_bgr(image); }

}  // namespace kartello::core
