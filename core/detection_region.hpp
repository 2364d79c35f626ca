#pragma once
// Where the card finder looks on a page: from this origin, the same in both directions, to the page's far
// edges. Card positions are measured from it. The value is a shared fact (facts/facts.json): the interface's
// crop editor places pictures by it too.
#include "facts/facts.hpp"

namespace kartello::core {

inline constexpr int kDetectionOriginPx = facts::kDetectionOriginPx;

}  // namespace kartello::core
