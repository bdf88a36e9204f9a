#include "LumorraRemoteProtocol/files/RemoteFileConflictStrategy.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferProtocolVersion.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostDirection.h"

#include "LumorraCore/json/JsonReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace lumorra::protocol {
namespace {

using Version = RemoteFileTransferProtocolVersion;
using Strategy = RemoteFileConflictStrategy;

TEST(RemoteFileTaskWireTextTest, EveryCaseRoundTripsItsText) {
    const std::pair<Version, std::string_view> versions[] = {{Version::v1, "v1"}, {Version::v2, "v2"}};
    for (const auto& [version, text] : versions) {
        EXPECT_EQ(toWireText(version), text);
        EXPECT_EQ(remoteFileTransferProtocolVersionFromWireText(text), version);
        const nlohmann::json json = toJson(version);
        EXPECT_EQ(json, nlohmann::json(text));
        EXPECT_EQ(remoteFileTransferProtocolVersionFromJson(core::JsonReader(json)), version);
    }
    const std::pair<Strategy, std::string_view> strategies[] = {
        {Strategy::overwrite, "overwrite"}, {Strategy::keepBoth, "keepBoth"}, {Strategy::skip, "skip"}};
    for (const auto& [strategy, text] : strategies) {
        EXPECT_EQ(toWireText(strategy), text);
        EXPECT_EQ(remoteFileConflictStrategyFromWireText(text), strategy);
        const nlohmann::json json = toJson(strategy);
        EXPECT_EQ(json, nlohmann::json(text));
        EXPECT_EQ(remoteFileConflictStrategyFromJson(core::JsonReader(json)), strategy);
    }
}

TEST(RemoteFileTaskWireTextTest, ReadersTakeOnlyTheExactTexts) {
    using Reader = std::function<void(const core::JsonReader&)>;
    const Reader version = [](const core::JsonReader& r) { remoteFileTransferProtocolVersionFromJson(r); };
    const Reader strategy = [](const core::JsonReader& r) { remoteFileConflictStrategyFromJson(r); };
    const Reader direction = [](const core::JsonReader& r) { remoteFileHostDirectionFromJson(r); };

    const nlohmann::json v1 = "v1", keepBoth = "keepBoth", fromHost = "fromHost";
    EXPECT_EQ(remoteFileTransferProtocolVersionFromJson(core::JsonReader(v1)), Version::v1);
    EXPECT_EQ(remoteFileConflictStrategyFromJson(core::JsonReader(keepBoth)), Strategy::keepBoth);
    EXPECT_EQ(remoteFileHostDirectionFromJson(core::JsonReader(fromHost)), RemoteFileHostDirection::fromHost);

    struct Case {
        const Reader* reader;
        nlohmann::json value;
        core::JsonReadFault fault;
    };
    const Case cases[] = {
        {&strategy, "keepboth", core::JsonReadFault::dataCorrupted},
        {&version, "V2", core::JsonReadFault::dataCorrupted},
        {&direction, "both", core::JsonReadFault::dataCorrupted},
        {&version, "v3", core::JsonReadFault::dataCorrupted},
        {&strategy, "", core::JsonReadFault::dataCorrupted},
        {&version, 2, core::JsonReadFault::typeMismatch},
    };
    for (const auto& [reader, value, fault] : cases) {
        SCOPED_TRACE(value.dump());
        try {
            (*reader)(core::JsonReader(value));
            ADD_FAILURE() << "read";
        } catch (const core::JsonReadError& error) {
            EXPECT_EQ(error.kind(), fault);
        }
    }
    EXPECT_EQ(remoteFileConflictStrategyFromWireText("Skip"), std::nullopt);
}

}  // namespace
}  // namespace lumorra::protocol
