#pragma once
// One extracted card as get_cards_2 reports it.
#include <cstdint>
#include <string>

namespace kartello::core {

struct CropData {
    std::string name;  // file name of the card image, without its folder
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const CropData&) const = default;
};

}  // namespace kartello::core
