#pragma once
// The fixture scanners' configuration file ("kartellofixture.conf" in the SANE configuration folder):
//
//   [device flatbed]          starts a device; SANE lists it as "kartellofixture:flatbed"
//   vendor Kartello
//   model Fixture flatbed
//   type flatbed scanner
//   sources Flatbed|ADF Front|ADF Duplex   entries of the `source` option (none: no such option)
//   busy yes                  opening the device fails: it is in use elsewhere
//   source_settable no        the driver keeps its first source whatever is asked
//   modes Color|Gray          entries of the `mode` option (none: colour pages and no option)
//   resolution int|fixed|none declared type of the `resolution` option
//   frames rgb|separate       colour as one RGB frame or three red, green and blue frames
//   depth 8|16
//   unknown_length yes        report -1 lines until the page ends
//   jam_after 2               the sheet after the first two jams
//   stall_after 1             the sheet after the first one never arrives and cannot be cancelled
//   line_delay_ms 20          pause per line, for scans that last
//   turn_file PATH            a flatbed serves its pages in turn across runs, remembered in this file
//   page PATH                 the pages in order (a duplex feeder: front, back, front, back, ...)
#include <string>
#include <string_view>
#include <vector>

namespace kartello::tools::fixture {

struct DeviceConfig {
    std::string name;
    std::string vendor = "Kartello";
    std::string model = "Fixture scanner";
    std::string type = "flatbed scanner";
    std::vector<std::string> sources;
    bool source_settable = true;
    bool busy = false;
    std::vector<std::string> modes{"Color", "Gray"};
    std::string resolution = "int";
    bool separate_frames = false;
    int depth = 8;
    bool unknown_length = false;
    int jam_after = -1;
    int stall_after = -1;
    int line_delay_ms = 0;
    std::string turn_file;
    std::vector<std::string> pages;
};

// Unknown keys and malformed lines are skipped so that one typo cannot hide every device.
std::vector<DeviceConfig> parse_config(std::string_view text);

// The file in the first folder of SANE_CONFIG_DIR (a ':'-separated list) that has it; empty text when none.
std::string read_config_file(const char* sane_config_dir, const std::string& file_name);

}  // namespace kartello::tools::fixture
