/*
 * Checks which names is_own_temporary_name recognises as its own temporaries, and which near
 * misses it rejects. It also checks that is_own_settings_temporary_name accepts only a narrower
 * set.
 */
#include "platform/safe_write.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace kartello::platform {
namespace {

TEST(SafeWriteNames, OwnTemporariesOnly) {
    // Each false case differs from an accepted shape by one detail: length, a character in the
    // suffix, the leading dot, the base name, or the digit runs before .tmp.
    const std::pair<const char*, bool> cases[] = {
        {".kartello-tmp-a1B2c3", true},
        {".kartello-page-Zz09ab", true},
        {"vendaro.conf.Q7x2Lm", true},
        {"kartello.conf.000000", true},
        {".card.jpg.2891472919-0.tmp", true},
        {".front 3.png.17-12.tmp", true},
        {".kartello-tmp-a1B2c", false},    // too short
        {".kartello-tmp-a1B2c3d", false},  // too long
        {".kartello-tmp-a1B2-3", false},
        {"kartello-tmp-a1B2c3", false},
        {"vendaro.conf", false},
        {"vendaro.conf.bad", false},
        {"other.conf.Q7x2Lm", false},
        {".card.jpg.tmp", false},
        {".card.jpg.12a-0.tmp", false},
        {".card.jpg.12-.tmp", false},
        {"card.jpg.12-0.tmp", false},
        {"..12-0.tmp", false},
        {"front0.jpg", false},
        {"", false},
    };
    for (const auto& [name, ours] : cases) EXPECT_EQ(is_own_temporary_name(name), ours) << name;
    // The settings check accepts the settings-name form and the .kartello-tmp- form, but not the
    // .tmp or page forms.
    EXPECT_TRUE(is_own_settings_temporary_name("vendaro.conf.Q7x2Lm"));
    EXPECT_TRUE(is_own_settings_temporary_name(".kartello-tmp-a1B2c3"));
    EXPECT_FALSE(is_own_settings_temporary_name(".card.jpg.2891472919-0.tmp"));  // other programs' folder: too loose
    EXPECT_FALSE(is_own_settings_temporary_name(".kartello-page-Zz09ab"));
}

}  // namespace
}  // namespace kartello::platform
