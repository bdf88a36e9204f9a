#include "LumorraRemoteProtocol/agent/RemoteAgentPaneBindingStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace Store = RemoteAgentPaneBindingStore;
using Record = RemoteAgentPaneBindingRecord;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(RemoteAgentPaneBindingStoreTest, LookupTakesTheNewestMatchExactly) {
    const std::vector<Record> records{
        {"device", "pane", RemoteAgentEngine::claude, "s-claude"},
        {"device", "pane", RemoteAgentEngine::grok, "s-grok"},
        {"device", "other", RemoteAgentEngine::codex, "s-other"},
    };
    EXPECT_EQ(Store::lookup("device", "pane", std::nullopt, records)->sessionId, "s-grok");
    EXPECT_EQ(Store::lookup("device", "pane", RemoteAgentEngine::claude, records)->sessionId, "s-claude");
    EXPECT_FALSE(Store::lookup("device", "pane", RemoteAgentEngine::codex, records));
    EXPECT_FALSE(Store::lookup("DEVICE", "pane", std::nullopt, records));
    EXPECT_FALSE(Store::lookup("device", "PANE", std::nullopt, records));
}

TEST(RemoteAgentPaneBindingStoreTest, UpsertReplacesEveryRecordOfThePaneAndKeepsTheNewest) {
    std::vector<Record> records{
        {"device", "pane", RemoteAgentEngine::claude, "a"},
        {"other-device", "pane", RemoteAgentEngine::claude, "b"},
        {"device", "pane", RemoteAgentEngine::grok, "c"},
    };
    const Record fresh{"device", "pane", RemoteAgentEngine::codex, "d"};
    EXPECT_EQ(Store::upsert(fresh, records), (std::vector<Record>{records[1], fresh}));

    records.clear();
    for (int i = 0; i < 128; ++i) records.push_back({"device", "pane-" + std::to_string(i), RemoteAgentEngine::claude, "s"});
    const auto full = Store::upsert(fresh, records);
    ASSERT_EQ(full.size(), Store::capacity);
    EXPECT_EQ(full.front().surfaceId, "pane-1");
    EXPECT_EQ(full.back(), fresh);
}

TEST(RemoteAgentPaneBindingStoreTest, DecodeRoundTripsAndRejectsTheWholeListForOneBadElement) {
    const std::vector<Record> records{{"device", "pane", RemoteAgentEngine::grok, "s1"},
                                      {"device", "p2", RemoteAgentEngine::claude, "s2"}};
    const auto encoded = Store::encode(records);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(Store::decode(bytesOf(*encoded)), records);
    EXPECT_EQ(Store::decode(bytesOf("[]")), std::vector<Record>{});

    const std::string good = R"({"sourceDeviceId":"d","surfaceId":"p","engine":"claude","sessionId":"s"})";
    for (const std::string& text : {
             "[" + good + R"(,{"sourceDeviceId":"d","surfaceId":"q","engine":"gemini","sessionId":"s"}])",
             "[" + good + R"(,{"sourceDeviceId":"d","surfaceId":"q","engine":"claude"}])",
             "[" + good + R"(,{"sourceDeviceId":"d","surfaceId":"q","engine":"claude","sessionId":7}])",
             good,
             "[" + good + "] x",
             std::string("[]\xff"),
         }) {
        EXPECT_FALSE(Store::decode(bytesOf(text))) << text;
    }
}

TEST(RemoteAgentPaneBindingStoreTest, EncodeFailsForTextThatIsNotUtf8) {
    const std::vector<Record> records{{"device", "pane\xff", RemoteAgentEngine::grok, "s1"}};
    EXPECT_FALSE(Store::encode(records));
}

}  // namespace
}  // namespace lumorra::protocol
