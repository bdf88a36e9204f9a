#include "LumorraRemoteProtocol/files/RemoteFileTransferCapability.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace Capability = RemoteFileTransferCapability;
using Features = std::optional<std::vector<std::string>>;
using Version = RemoteFileTransferProtocolVersion;

std::string describe(const Features& features) {
    if (!features) return "<absent>";
    std::string text = "[";
    for (const auto& feature : *features) text += feature + ",";
    return text + "]";
}

TEST(RemoteFileTransferCapabilityTest, Texts) {
    EXPECT_EQ(Capability::v1, "file.transfer.v1");
    EXPECT_EQ(Capability::v2, "file.transfer.v2");
    EXPECT_EQ(Capability::fileOnlySession, "session.fileOnly.v1");
    EXPECT_EQ(Capability::scope, "file");
    EXPECT_EQ(Capability::channelLabel, "file");
}

TEST(RemoteFileTransferCapabilityTest, HostSupport) {
    struct Case {
        Features features;
        bool anyVersion;
        bool v2;
    };
    const Case cases[] = {
        {std::nullopt, false, false},
        {std::vector<std::string>{}, false, false},
        {std::vector<std::string>{"file.transfer.v2"}, true, true},
        {std::vector<std::string>{"file.transfer.v1"}, true, false},
        {std::vector<std::string>{"session.fileOnly.v1"}, false, false},
        {std::vector<std::string>{"FILE.TRANSFER.V1"}, false, false},
        {std::vector<std::string>{"screen.share", "file.transfer.v1", "file.transfer.v2"}, true, true},
    };
    for (const auto& [features, anyVersion, v2] : cases) {
        SCOPED_TRACE(describe(features));
        EXPECT_EQ(Capability::hostSupportsFileTransfer(features), anyVersion);
        EXPECT_EQ(Capability::hostSupportsV2(features), v2);
    }
}

TEST(RemoteFileTransferCapabilityTest, NegotiatedVersion) {
    struct Case {
        Features features;
        bool controllerSupportsV2;
        Version version;
    };
    const std::vector<std::string> both{"file.transfer.v1", "file.transfer.v2"};
    const Case cases[] = {
        {both, true, Version::v2},
        {both, false, Version::v1},
        {std::nullopt, true, Version::v1},
        {std::nullopt, false, Version::v1},
        {std::vector<std::string>{}, true, Version::v1},
        {std::vector<std::string>{"file.transfer.v1"}, true, Version::v1},
        {std::vector<std::string>{"file.transfer.v2"}, true, Version::v2},
        {std::vector<std::string>{"session.fileOnly.v1", "file.transfer.v1"}, true, Version::v1},
        {std::vector<std::string>{"File.Transfer.V2"}, true, Version::v1},
    };
    for (const auto& [features, controllerSupportsV2, version] : cases) {
        SCOPED_TRACE(describe(features) + (controllerSupportsV2 ? " v2 controller" : " v1 controller"));
        EXPECT_EQ(Capability::negotiatedVersion(features, controllerSupportsV2), version);
    }
}

}  // namespace
}  // namespace lumorra::protocol
