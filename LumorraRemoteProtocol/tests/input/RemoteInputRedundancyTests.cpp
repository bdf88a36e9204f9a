#include "LumorraRemoteProtocol/input/RemoteInputRedundancyCapability.h"
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyCodec.h"
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyDiagnostics.h"
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyPolicy.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using testing::bytes;
using testing::text;

TEST(RemoteInputRedundancyCodec, AnnouncementBytesAreFixed) {
    EXPECT_EQ(text(RemoteInputRedundancyCodec::announcement()), R"({"type":"inputRedundancy","version":1})");
    EXPECT_EQ(RemoteInputRedundancyCodec::announcement().size(), 38u);
    EXPECT_EQ(RemoteInputRedundancyCapability::v1, "input.redundant.v1");
}

TEST(RemoteInputRedundancyCodec, RecognisesTheAnnouncementOnly) {
    std::string padded256 = R"({"type":"inputRedundancy","version":1})";
    padded256.insert(1, std::string(256 - padded256.size(), ' '));
    const struct {
        std::string wire;
        bool accepted;
    } cases[] = {
        {text(RemoteInputRedundancyCodec::announcement()), true},
        {R"( { "version" : 1 , "type" : "inputRedundancy" } )", true},
        {R"({"type":"inputRedundancy","version":1,"since":"now"})", true},
        {padded256, true},
        {padded256 + " ", false},  // 257 bytes, even though it is the announcement
        {R"({"type":"inputRedundancy","version":2})", false},
        {R"({"type":"inputredundancy","version":1})", false},
        {R"({"type":"inputRedundancy","version":"1"})", false},
        {R"({"type":"inputRedundancy"})", false},
        {R"([{"type":"inputRedundancy","version":1}])", false},
        {R"({"type":"inputRedundancy","version":1)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteInputRedundancyCodec::isAnnouncement(bytes(c.wire)), c.accepted) << c.wire;
}

TEST(RemoteInputRedundancyPolicy, FastPathsForClicksAndKeys) {
    for (const char* kind : {"pointer.button", "keyboard.key", "keyboard.text"})
        EXPECT_TRUE(RemoteInputRedundancyPolicy::isFastPathKind(RemoteInputKind(kind))) << kind;
    for (const char* kind : {"pointer.move", "pointer.scroll", "agent.bind", "agent.resolve", "agent.observe", "display.select"})
        EXPECT_FALSE(RemoteInputRedundancyPolicy::isFastPathKind(RemoteInputKind(kind))) << kind;
}

TEST(RemoteInputRedundancyDiagnostics, SummaryNamesEveryCounterInOrder) {
    RemoteInputRedundancyDiagnostics diagnostics;
    EXPECT_TRUE(diagnostics.isEmpty());
    EXPECT_EQ(diagnostics.summary(),
              "fastWins=0 reliableWins=0 duplicates=0 reorderWaits=0 gapSkips=0 staleEpoch=0 holdOverflow=0 copiesSent=0 "
              "copiesAbandoned=0");
    diagnostics.fastCopiesAbandoned = 12;
    diagnostics.fastPathWins = 3;
    EXPECT_FALSE(diagnostics.isEmpty());
    EXPECT_TRUE(diagnostics.summary().starts_with("fastWins=3 "));
    EXPECT_TRUE(diagnostics.summary().ends_with(" copiesAbandoned=12"));
}

}  // namespace
}  // namespace lumorra::protocol
