/*
 * Checks that clipboard sync counts as enabled unless the stored setting is the boolean false.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPreference.h"

#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

TEST(RemoteClipboardPreference, OnUnlessABooleanSaysOtherwise) {
    const std::string key(RemoteClipboardPreference::defaultsKey);
    EXPECT_EQ(key, "remote.clipboardSync.enabled");
    const struct {
        const char* name;
        // No value leaves the key out of the store. The string "false" and the integer 0 are not
        // booleans, so both read as enabled.
        std::optional<nlohmann::json> stored;
        bool enabled;
    } cases[] = {
        {"absent", std::nullopt, true},
        {"false", false, false},
        {"true", true, true},
        {"a string", "false", true},
        {"the integer 0", 0, true},
    };
    for (const auto& c : cases) {
        // A new store per case, so the absent case finds nothing left over.
        lumorra::testing::MemoryUserDefaults defaults;
        if (c.stored) defaults.setValue(key, *c.stored);
        EXPECT_EQ(RemoteClipboardPreference::isEnabled(defaults), c.enabled) << c.name;
    }
}

}  // namespace
}  // namespace lumorra::protocol
