/*
 * Checks the JSON form of an agent control session state and the lookups around its reasons. A
 * sample state is written, altered and read back, which pins down the members that may be absent
 * and the spellings that are accepted. The reason helpers are checked with picked values, not with
 * the whole enumeration.
 */
#include "LumorraRemoteProtocol/agent/AgentControlState.h"

#include "LumorraCore/json/CanonicalJson.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

// The values are positional and differ from one another, so swapped members would show in the
// JSON: epoch 3, started at 1000, last request at 2000, end at 61000, then 4 frames and 5 actions.
AgentControlState sample() {
    return {"s1", AgentControlPhase::active, std::nullopt, 3, 1000, 2000, 61000,
            AgentControlParty{"d1", std::nullopt}, AgentControlInitiator{"agent", "Claude"}, 4, 5};
}

AgentControlState readState(const nlohmann::json& value) { return AgentControlState::read(core::JsonReader(value)); }

// The two absent members are treated differently: reason is written as null, while the name of the
// source is left out. Keys come out sorted, so the text can be compared as a whole.
TEST(AgentControlStateTest, AStateWithoutAReasonWritesAllKeysWithANullReason) {
    EXPECT_EQ(core::writeCanonicalJson(sample().toJson()),
              "{\"actions\":5,\"endsAt\":61000,\"epoch\":3,\"frames\":4,\"initiator\":{\"kind\":\"agent\","
              "\"label\":\"Claude\"},\"lastRequestAt\":2000,\"phase\":\"active\",\"reason\":null,"
              "\"sessionId\":\"s1\",\"source\":{\"deviceId\":\"d1\"},\"startedAt\":1000}");
    AgentControlState paused = sample();
    paused.phase = AgentControlPhase::needsHuman;
    paused.reason = AgentControlReason::screenLocked;
    paused.source.name = "Phone";
    EXPECT_EQ(readState(paused.toJson()), paused);
    // The wire text has an underscore where the enumerator has a capital, and the enumerator's own
    // spelling is refused by the next test.
    EXPECT_EQ(paused.toJson()["phase"], "needs_human");
    EXPECT_EQ(paused.toJson()["source"], (nlohmann::json{{"deviceId", "d1"}, {"name", "Phone"}}));
}

TEST(AgentControlStateTest, OnlyTheReasonMayBeMissingAndEnumerationsTakeOnlyTheirRawValues) {
    nlohmann::json value = sample().toJson();
    value.erase("reason");
    // A missing reason reads the same as a null one.
    EXPECT_EQ(readState(value), sample());

    const struct {
        const char* key;
        nlohmann::json replacement;  // null: the key is removed
    } faults[] = {
        {"epoch", nullptr}, {"source", nullptr}, {"phase", "Active"}, {"phase", "needsHuman"},
        {"reason", "paused"}, {"epoch", -1}, {"epoch", 1.5}, {"frames", "4"},
    };
    for (const auto& fault : faults) {
        nlohmann::json broken = sample().toJson();
        // A nullptr in the table becomes a JSON null, which here stands for erasing the key and
        // not for storing null.
        if (fault.replacement.is_null()) broken.erase(fault.key);
        else broken[fault.key] = fault.replacement;
        EXPECT_THROW(readState(broken), core::JsonReadError) << fault.key << " " << fault.replacement;
    }
}

TEST(AgentControlStateTest, ReasonsKnowWhoMayClearAndEndThem) {
    EXPECT_TRUE(needsHuman(AgentControlReason::secureInput));
    EXPECT_FALSE(needsHuman(AgentControlReason::person));
    EXPECT_EQ(ipcEndReasons().size(), 7u);
    EXPECT_TRUE(ipcEndReasons().contains(AgentControlReason::runtimeClosed));
    EXPECT_FALSE(ipcEndReasons().contains(AgentControlReason::idleTimeout));
    // The cloud reason need not repeat the local one: a closed runtime is reported as stopped by
    // the target, whereas an idle time-out keeps its meaning.
    EXPECT_EQ(cloudCloseReason(AgentControlReason::runtimeClosed), "stopped_by_target");
    EXPECT_EQ(cloudCloseReason(AgentControlReason::idleTimeout), "idle_timeout");
    EXPECT_EQ(agentControlReasonFromWireText("remote_access_off"), AgentControlReason::remoteAccessOff);
    // The lookup is case-sensitive and answers an unknown text with nullopt instead of throwing.
    EXPECT_EQ(agentControlReasonFromWireText("Remote_access_off"), std::nullopt);
}

}  // namespace
}  // namespace lumorra::protocol
