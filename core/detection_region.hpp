#pragma once
// Where the card finder looks on a page: from this origin, the same in both directions, to the page's far
// edges. Card positions are measured from it. The interface's build reads the value from this file.

namespace kartello::core {

inline constexpr int kDetectionOriginPx = 50;

}  // namespace kartello::core
