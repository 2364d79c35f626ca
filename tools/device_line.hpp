#pragma once
// The one line per device that `scanlist --list` prints, and the name a person recognises.
#include <string>
#include <string_view>

namespace kartello::tools {

struct DeviceSummary {
    std::string id;
    std::string name;
    bool is_feeder = false;
    bool is_duplex = false;
};

// Vendor and model as printed on the scanner ("Canon LiDE 400"); the vendor is not repeated when the
// model already starts with it, and a missing part is left out.
std::string display_name(std::string_view vendor, std::string_view model);

// "id=ID,name=NAME,isfeeder=True|False,isduplex=True|False". Line breaks and other control characters
// inside the id or name become spaces, so one device can never spill onto a second line.
std::string format_device_line(const DeviceSummary& device);

}  // namespace kartello::tools
