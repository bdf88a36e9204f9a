#include "LumorraRemoteProtocol/host/RemoteFileHostAuditEvent.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostDirection.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

TEST(RemoteFileHostWireTextTest, TextsRoundTripAndOthersAreRefused) {
    using Action = RemoteFileHostAuditEvent::Action;
    const std::pair<Action, std::string_view> actions[] = {{Action::upload, "upload"},  {Action::download, "download"},
                                                           {Action::delete_, "delete"}, {Action::rename, "rename"},
                                                           {Action::mkdir, "mkdir"},    {Action::browse, "browse"}};
    for (const auto& [action, text] : actions) {
        EXPECT_EQ(toWireText(action), text);
        EXPECT_EQ(remoteFileHostAuditActionFromWireText(text), action);
    }
    EXPECT_EQ(remoteFileHostAuditActionFromWireText("Delete"), std::nullopt);
    EXPECT_EQ(remoteFileHostAuditOutcomeFromWireText("denied"), RemoteFileHostAuditEvent::Outcome::denied);

    EXPECT_EQ(toWireText(RemoteFileHostDirection::toHost), "toHost");
    EXPECT_EQ(remoteFileHostDirectionFromWireText("fromHost"), RemoteFileHostDirection::fromHost);
    EXPECT_EQ(remoteFileHostDirectionFromWireText("tohost"), std::nullopt);
    EXPECT_EQ(toJson(RemoteFileHostDirection::fromHost), nlohmann::json("fromHost"));
}

}  // namespace
}  // namespace lumorra::protocol
