// The host's launch table against the shared facts' one, which the interface's in-memory host launches from: the
// same tools, with fixed texts where the facts give them and the page's arguments where they say null.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "facts/facts.hpp"
#include "host/host_config.hpp"

namespace kartello::host {
namespace {

TEST(SharedFacts, TheLaunchTableIsTheOneTheInterfaceKnows) {
    const auto templates = nlohmann::json::parse(facts::kToolTemplatesJson);
    const auto& tools = host_config().tools;
    ASSERT_EQ(tools.size(), templates.size());
    for (const auto& [name, args] : templates.items()) {
        SCOPED_TRACE(name);
        const auto tool = std::find_if(tools.begin(), tools.end(), [&](const auto& t) { return t.name == name; });
        ASSERT_NE(tool, tools.end()) << "the host has no such tool";
        ASSERT_EQ(tool->args.size(), args.size());
        for (std::size_t i = 0; i < args.size(); ++i) {
            EXPECT_EQ(tool->args[i].fixed, !args[i].is_null()) << "argument " << i;
            if (tool->args[i].fixed && args[i].is_string()) {
                EXPECT_EQ(tool->args[i].text, args[i].get<std::string>()) << "argument " << i;
            }
        }
    }
}

}  // namespace
}  // namespace kartello::host
