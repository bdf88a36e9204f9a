// The JSON coding of the records that signalling messages are built from: shape only, no content rules.
#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"
#include "LumorraRemoteProtocol/signalling/RemoteNetworkIdentity.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalPath.h"
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using json = nlohmann::json;
using testing::thrownCode;

template <class T>
constexpr auto read = testing::readJson<T>;

TEST(RemoteSignalRecords, SessionDescriptionTypesAreOpenCaseSensitiveText) {
    const auto description = read<RemoteSessionDescription>(R"({"type":"pranswer","sdp":"v=0"})");
    EXPECT_EQ(description, (RemoteSessionDescription{RemoteSDPType("pranswer"), "v=0"}));
    EXPECT_FALSE(RemoteSDPType("Offer") == RemoteSDPType::offer());
    EXPECT_EQ(std::hash<RemoteSDPType>{}(RemoteSDPType("offer")), std::hash<RemoteSDPType>{}(RemoteSDPType::offer()));
    EXPECT_EQ(thrownCode([] { read<RemoteSessionDescription>(R"({"sdp":"v=0"})"); }), "DecodingError.keyNotFound");
}

TEST(RemoteSignalRecords, OptionalKeysAreWrittenOnlyWhenPresent) {
    const auto bare = read<RemoteICECandidate>(R"({"candidate":"candidate:1","sdpMid":null})");
    EXPECT_EQ(bare, (RemoteICECandidate{"candidate:1", std::nullopt, std::nullopt}));
    EXPECT_EQ(bare.toJson(), json::parse(R"({"candidate":"candidate:1"})"));
    EXPECT_EQ((RemoteICECandidate{"c", "", 0}.toJson()), json::parse(R"({"candidate":"c","sdpMid":"","sdpMLineIndex":0})"));
    EXPECT_FALSE((RemoteICECandidate{"c", std::nullopt, 0}) == (RemoteICECandidate{"c", "", 0}));

    EXPECT_EQ((RemoteICEServer{{"turn:a"}, "user", std::nullopt}.toJson()),
              json::parse(R"({"urls":["turn:a"],"username":"user"})"));
    EXPECT_EQ((RemoteSignalPath{RemoteTransportPath("satellite"), std::nullopt}.toJson()), json::parse(R"({"path":"satellite"})"));
    EXPECT_EQ(read<RemoteSignalPath>(R"({"path":"anything","region":"eu"})"),
              (RemoteSignalPath{RemoteTransportPath("anything"), "eu"}));
}

TEST(RemoteSignalRecords, ShapeErrorsAreTheReadersOwn) {
    EXPECT_EQ(thrownCode([] { read<RemoteICEServer>(R"({"urls":"stun:a"})"); }), "DecodingError.typeMismatch");
    EXPECT_EQ(thrownCode([] { read<RemoteICEServer>(R"({"urls":["stun:a",1]})"); }), "DecodingError.typeMismatch");
    EXPECT_EQ(thrownCode([] { read<RemoteNetworkIdentity>(R"({"keyId":"k","fingerprint":"f"})"); }),
              "DecodingError.keyNotFound");
    EXPECT_EQ(thrownCode([] { read<RemoteICECandidate>(R"({"candidate":"c","sdpMLineIndex":"0"})"); }),
              "DecodingError.typeMismatch");
}

}  // namespace
}  // namespace lumorra::protocol
