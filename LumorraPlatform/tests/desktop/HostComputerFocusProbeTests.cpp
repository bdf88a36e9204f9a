/*
 * Takes a focus record to JSON and back, checking that the idle time appears only when known, that
 * the listed engine names survive, and that an unlisted one is refused.
 */
#include "LumorraPlatform/desktop/HostComputerFocusProbe.h"

#include "LumorraCore/json/JsonReader.h"

#include <gtest/gtest.h>

using lumorra::core::JsonReadError;
using lumorra::platform::RemoteComputerFocus;
using lumorra::platform::RemoteComputerFocusEngine;

TEST(RemoteComputerFocus, JsonMembersWithIdleSecondsOnlyWhenKnown) {
    RemoteComputerFocus focus{RemoteComputerFocusEngine::codex, "s-1", "device", std::nullopt, 1700000000123};
    // Comparing the whole object also shows that an unknown idle time is left out, not written as
    // null.
    EXPECT_EQ(focus.toJson(), (nlohmann::json{{"engine", "codex"},
                                              {"sessionId", "s-1"},
                                              {"sourceDeviceId", "device"},
                                              {"observedAt", 1700000000123}}));
    EXPECT_EQ(RemoteComputerFocus::fromJson(focus.toJson()), focus);

    focus.idleSeconds = 2.5;
    EXPECT_EQ(focus.toJson().at("idleSeconds"), 2.5);
    EXPECT_EQ(RemoteComputerFocus::fromJson(focus.toJson()), focus);

    for (const char* engine : {"claude", "codex", "cursor", "grok", "computer"}) {
        nlohmann::json value = focus.toJson();
        value["engine"] = engine;
        // Comparing JSON with JSON shows that the name read in is the one written out again.
        EXPECT_EQ(RemoteComputerFocus::fromJson(value).toJson(), value);
    }
    nlohmann::json unknown = focus.toJson();
    unknown["engine"] = "vim";
    EXPECT_THROW(RemoteComputerFocus::fromJson(unknown), JsonReadError);
}
