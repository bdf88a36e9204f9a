/*
 * Pins down the JSON form of the agent's frames through static calls on NetworkAgentFrameCodec,
 * with no network involved. Decoding is checked with tables of text: one pairs each text with the
 * frame it must give, the other lists texts that must give nothing. The remaining tests cover the
 * limits on ICE servers and frame size, the exact encoded text, errors passed up from the
 * signalling codec, and the reading and writing of NetworkPeerInfo.
 */
#include "LumorraNetwork/cloud/NetworkAgentFrameCodec.h"

#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using Frame = NetworkAgentFrame;
using Outbound = NetworkAgentOutbound;
using protocol::RemoteICEServer;
using protocol::RemoteSignalMessage;

const std::string kSource = R"({"deviceId":"dev-2","name":"Studio","keyId":"nk_x","publicKey":"BAAA","keyKind":"software"})";

std::optional<Frame> decode(const std::string& text) { return NetworkAgentFrameCodec::decode(text); }

// Builds a JSON array of count usable servers, numbered from 0: iceEntries(2) names
// turn:t0.example and turn:t1.example. With count 0 the result is an empty array.
std::string iceEntries(int count) {
    std::string entries;
    for (int i = 0; i < count; ++i) {
        if (i) entries += ',';
        entries += R"({"urls":["turn:t)" + std::to_string(i) + R"(.example"]})";
    }
    return "[" + entries + "]";
}

TEST(NetworkAgentFrameCodec, DecodesEveryInboundFrame) {
    const NetworkPeerInfo source{"dev-2", "Studio", "nk_x", "BAAA", "software"};
    struct Row {
        std::string text;
        Frame expected;
    };
    const std::vector<Row> rows = {
        {R"({"type":"policy","v":1,"access":"on","revision":3,"leaseMs":60000})", {Frame::Policy{"on", 3, 60'000}}},
        {R"({"type":"policy","access":"on","revision":3})", {Frame::Policy{"on", 3, 30'000}}},
        {R"({"type":"policy","access":"on","revision":3,"leaseMs":"60000"})", {Frame::Policy{"on", 3, 30'000}}},
        {R"({"type":"policy","access":"on","revision":3,"leaseMs":1.5})", {Frame::Policy{"on", 3, 30'000}}},
        {R"({"type":"policy","v":"2","access":"off","revision":4.0})", {Frame::Policy{"off", 4, 30'000}}},
        {R"({"type":"policy","v":2.5,"access":"off","revision":4})", {Frame::Policy{"off", 4, 30'000}}},
        {R"({"type":"revoke","sessionIds":"all","reason":"access_off","revision":9})",
         {Frame::Revoke{std::nullopt, "access_off", 9}}},
        {R"({"type":"revoke","sessionIds":[],"reason":"r","revision":9})", {Frame::Revoke{std::vector<std::string>{}, "r", 9}}},
        {R"({"type":"revoke","sessionIds":["a","b"],"reason":"r","revision":9})",
         {Frame::Revoke{std::vector<std::string>{"a", "b"}, "r", 9}}},
        {R"({"type":"session_offered","sessionId":"s1","source":)" + kSource + "}", {Frame::SessionOffered{"s1", source, {}}}},
        {R"({"type":"session_offered","sessionId":"s1","source":)" + kSource +
             R"(,"iceServers":[{"urls":"stun:s.example"},{"urls":["turn:t.example"],"username":"u","credential":"c"},{"urls":[]},{"urls":5},{"urls":["a",1]}]})",
         {Frame::SessionOffered{"s1", source,
                                {RemoteICEServer{{"stun:s.example"}}, RemoteICEServer{{"turn:t.example"}, "u", "c"}}}}},
        {R"({"type":"signal","sessionId":"s1","frame":{"type":"close","reason":"bye"}})",
         {Frame::Signal{"s1", {RemoteSignalMessage::Close{"bye"}}}}},
        {R"({"type":"session_closed","sessionId":"s1"})", {Frame::SessionClosed{"s1", "source_closed"}}},
        {R"({"type":"session_closed","sessionId":"s1","reason":7})", {Frame::SessionClosed{"s1", "source_closed"}}},
        {R"({"type":"session_closed","sessionId":"s1","reason":"idle"})", {Frame::SessionClosed{"s1", "idle"}}},
        {R"({"type":"error","code":"busy"})", {Frame::Error{"busy", std::nullopt}}},
        {R"({"type":"error","code":"busy","sessionId":"s1"})", {Frame::Error{"busy", "s1"}}},
        {R"({"type":"directory_changed","extra":{}})", {Frame::DirectoryChanged{}}},
    };
    for (const Row& row : rows) EXPECT_EQ(decode(row.text), row.expected) << row.text;
}

// Near misses of the frames above. An integer v of 2 refuses the frame, where the string and the
// fraction did not. One bad element spoils a whole sessionIds list, a signal's frame must be a
// nested object and not a string holding JSON, type names are case-sensitive, and a repeated key
// is refused even when both values agree.
TEST(NetworkAgentFrameCodec, AnythingElseIsNoFrame) {
    for (const std::string& text : std::vector<std::string>{
             R"({"type":"policy","access":"on","revision":3.5})",
             R"({"type":"policy","access":"on","revision":"3"})",
             R"({"type":"policy","revision":3})",
             R"({"type":"policy","v":2,"access":"on","revision":3})",
             R"({"type":"revoke","sessionIds":"some","reason":"r","revision":1})",
             R"({"type":"revoke","reason":"r","revision":1})",
             R"({"type":"revoke","sessionIds":["a",2],"reason":"r","revision":1})",
             R"({"type":"session_offered","sessionId":"s1","source":{"deviceId":"","keyId":"k","publicKey":"p","keyKind":"software"}})",
             R"({"type":"session_offered","sessionId":"s1","source":{"deviceId":"d","keyId":"k","publicKey":"p"}})",
             R"({"type":"session_offered","source":)" + kSource + "}",
             R"({"type":"signal","sessionId":"s1","frame":{"type":"somethingNew"}})",
             R"({"type":"signal","sessionId":"s1","frame":"{\"type\":\"close\",\"reason\":\"x\"}"})",
             R"({"type":"signal","sessionId":"s1","frame":{"type":"close"}})",
             R"({"type":"signal","sessionId":"s1","frame":{"type":"close","reason":"x","protocolVersion":{"major":2,"minor":0}}})",
             R"({"type":"session_closed"})",
             R"({"type":"error"})",
             R"({"type":"Policy","access":"on","revision":3})",
             R"({"type":7})",
             R"({"access":"on","revision":3})",
             R"(["policy"])",
             R"({"type":"directory_changed","type":"directory_changed"})",
             "not json",
             "",
         }) {
        EXPECT_EQ(decode(text), std::nullopt) << text;
    }
}

TEST(NetworkAgentFrameCodec, ReadsAtMostSixteenIceServersOfAnArrayOfObjects) {
    const auto serversOf = [](const std::string& json) {
        const nlohmann::json value = nlohmann::json::parse(json);
        return NetworkAgentFrameCodec::iceServers(&value);
    };
    EXPECT_EQ(serversOf(iceEntries(20)).size(), 16u);
    // Entries are numbered from 0, so the sixteenth is t15.
    EXPECT_EQ(serversOf(iceEntries(16)).back(), RemoteICEServer{{"turn:t15.example"}});
    // An unusable entry does not free a place for a seventeenth.
    const std::string withDropped = R"([{"urls":[]},)" + iceEntries(16).substr(1);
    // The list holds 17 entries: the unusable one and t0 to t15. Only the first 16 are looked at,
    // which leaves t0 to t14, so 15 servers.
    EXPECT_EQ(serversOf(withDropped).size(), 15u);
    // A bare string among the entries empties the whole result, unlike an object with unusable
    // urls, which costs only itself.
    EXPECT_TRUE(serversOf(R"([{"urls":["stun:a"]},"stun:b"])").empty());
    EXPECT_TRUE(serversOf(R"({"urls":["stun:a"]})").empty());
    // A username or credential that is no string is treated as absent, and the server is kept.
    EXPECT_EQ(serversOf(R"([{"urls":"stun:a","username":1,"credential":null}])"), std::vector<RemoteICEServer>{{{"stun:a"}}});
    EXPECT_TRUE(NetworkAgentFrameCodec::iceServers(nullptr).empty());
}

TEST(NetworkAgentFrameCodec, RefusesTextOverTheCapBeforeParsing) {
    const std::string head = R"({"type":"directory_changed"})";
    // Trailing spaces are valid JSON, so the padding changes nothing but the length: exactly
    // maximumFrameBytes decodes, and one byte more is refused.
    std::string exact = head + std::string(NetworkAgentFrameCodec::maximumFrameBytes - head.size(), ' ');
    EXPECT_EQ(decode(exact), Frame{Frame::DirectoryChanged{}});
    EXPECT_EQ(decode(exact + " "), std::nullopt);
}

// Compares whole strings, so key order, spacing and escaping are all part of the check. Unset
// optional fields are left out altogether, as in the connecting report, and not written as null.
TEST(NetworkAgentFrameCodec, EncodesCompactSortedFramesWithTheVersion) {
    EXPECT_EQ(NetworkAgentFrameCodec::encode({Outbound::Renew{}}), R"({"type":"renew","v":1})");
    EXPECT_EQ(NetworkAgentFrameCodec::encode({Outbound::RevokedAck{12}}), R"({"revision":12,"type":"revoked_ack","v":1})");
    EXPECT_EQ(NetworkAgentFrameCodec::encode({Outbound::SessionReport{"s1", "connecting"}}),
              R"({"sessionId":"s1","state":"connecting","type":"session_report","v":1})");
    EXPECT_EQ(NetworkAgentFrameCodec::encode(
                  {Outbound::SessionReport{"s1", "closed", NetworkPath::tailnet, true, 10, 20, 2, "idle"}}),
              R"({"bytesReceived":20,"bytesSent":10,"endReason":"idle","path":"tailnet","relay":true,"sessionId":"s1","state":"closed","streams":2,"type":"session_report","v":1})");
    EXPECT_EQ(NetworkAgentFrameCodec::encode({Outbound::CloseSession{"s1", "network_lost"}}),
              R"({"reason":"network_lost","sessionId":"s1","type":"close_session","v":1})");
    // The nested frame carries its own protocolVersion beside the outer v, and its slash comes out
    // escaped.
    EXPECT_EQ(NetworkAgentFrameCodec::encode({Outbound::Signal{"s1", {RemoteSignalMessage::Close{"a/b"}}}}),
              R"({"frame":{"protocolVersion":{"major":1,"minor":0},"reason":"a\/b","type":"close"},"sessionId":"s1","type":"signal","v":1})");
}

TEST(NetworkAgentFrameCodec, PassesOnTheSignallingCodecsRefusal) {
    // A candidate of 20,000 characters is more than the signalling codec takes; encode lets its
    // RemoteWireError through.
    const RemoteSignalMessage oversize{RemoteSignalMessage::Candidate{{std::string(20'000, 'c'), std::nullopt, 0}}};
    EXPECT_THROW(NetworkAgentFrameCodec::encode({Outbound::Signal{"s1", oversize}}), protocol::RemoteWireError);
    EXPECT_THROW(NetworkAgentFrameCodec::encode({Outbound::Signal{"s1", {RemoteSignalMessage::Ignored{}}}}),
                 protocol::RemoteWireError);
}

TEST(NetworkPeerInfo, ReadsWithAFallbackIdAndWritesNameOnlyWhenPresent) {
    // name is the number 3 here and reads as absent. Without a deviceId the result hangs on the
    // fallback: a missing or empty one gives nullopt.
    const nlohmann::json noId = nlohmann::json::parse(R"({"keyId":"k","publicKey":"p","keyKind":"software","name":3})");
    EXPECT_EQ(NetworkPeerInfo::fromJson(&noId, "fallback"),
              (NetworkPeerInfo{"fallback", std::nullopt, "k", "p", "software"}));
    EXPECT_EQ(NetworkPeerInfo::fromJson(&noId), std::nullopt);
    EXPECT_EQ(NetworkPeerInfo::fromJson(&noId, ""), std::nullopt);
    // Empty key fields are accepted as they stand, and the object's own deviceId wins over the
    // fallback.
    const nlohmann::json empties = nlohmann::json::parse(R"({"deviceId":"d","keyId":"","publicKey":"","keyKind":""})");
    EXPECT_EQ(NetworkPeerInfo::fromJson(&empties, "fallback"), (NetworkPeerInfo{"d", std::nullopt, "", "", ""}));

    const NetworkPeerInfo info{"d", std::nullopt, "k", "p", "software"};
    EXPECT_EQ(info.toJson(), nlohmann::json::parse(R"({"deviceId":"d","keyId":"k","publicKey":"p","keyKind":"software"})"));
    NetworkPeerInfo named = info;
    named.name = "Studio";
    const nlohmann::json written = named.toJson();
    EXPECT_EQ(NetworkPeerInfo::fromJson(&written), named);
}

}  // namespace
}  // namespace lumorra::network
