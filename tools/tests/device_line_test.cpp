/*
 * Checks display_name and format_device_line against expected strings. The cases cover how vendor
 * and model are joined or trimmed, plus the fixed field order and True/False spelling of a
 * scanlist output line.
 */
#include "tools/device_line.hpp"

#include <gtest/gtest.h>

namespace kartello::tools {
namespace {

TEST(DisplayName, JoinsVendorAndModelAsPeopleKnowThem) {
    struct Case {
        const char* vendor;
        const char* model;
        const char* expected;
    } cases[] = {
        {"Canon", "LiDE 400", "Canon LiDE 400"},
        {"Brother", "Brother ADS-2700W", "Brother ADS-2700W"},  // model already names the maker
        {"HP", "hp OfficeJet 5200", "hp OfficeJet 5200"},
        {"Fujitsu", "fi-7160", "Fujitsu fi-7160"},
        {"Epson", "EpsonXP", "Epson EpsonXP"},  // only a whole word counts as the maker
        {"", "Scanner", "Scanner"},
        {" Plustek ", " OpticSlim ", "Plustek OpticSlim"},
        {"Kodak", "", "Kodak"},
    };
    // Each failure prints its vendor and model, so the failing row of the table can be found.
    for (const auto& c : cases) EXPECT_EQ(display_name(c.vendor, c.model), c.expected) << c.vendor << "|" << c.model;
}

// Booleans print as capitalised True and False, and the fields appear as id, name, isfeeder,
// isduplex, separated by commas.
TEST(DeviceLine, HasTheFourFieldsInOrder) {
    EXPECT_EQ(format_device_line({"test:0", "Noname frontend-tester", true, false}),
              "id=test:0,name=Noname frontend-tester,isfeeder=True,isduplex=False");
    EXPECT_EQ(format_device_line({"fujitsu:fi-7160:1", "Fujitsu fi-7160", true, true}),
              "id=fujitsu:fi-7160:1,name=Fujitsu fi-7160,isfeeder=True,isduplex=True");
    EXPECT_EQ(format_device_line({"pnm:0", "Noname PNM file reader", false, false}),
              "id=pnm:0,name=Noname PNM file reader,isfeeder=False,isduplex=False");
}

// Newlines, carriage returns and tabs each become one space, so "\r\n" yields two spaces and the
// output stays on one line.
TEST(DeviceLine, NeverSpillsOntoASecondLine) {
    EXPECT_EQ(format_device_line({"net:host\n:a", "Bad\r\nName\t", false, false}),
              "id=net:host :a,name=Bad  Name ,isfeeder=False,isduplex=False");
}

}  // namespace
}  // namespace kartello::tools
