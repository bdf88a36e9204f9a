/*
 * Checks how the hello message and the generic envelope around it are read from JSON, written back
 * and refused. Reading and validating are separate steps: a hello with a foreign major is still
 * read, and is rejected only when validate is called. Failures are compared through their error
 * codes, so those texts are part of what is tested.
 */
#include "LumorraRemoteProtocol/session/RemoteHello.h"
#include "LumorraRemoteProtocol/wire/RemoteMessageEnvelope.h"
#include "LumorraRemoteProtocol/wire/RemoteProtocolError.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using testing::thrownCode;

// Gives the template instance a short name, so each test can go straight from JSON text to a
// hello.
constexpr auto readHello = testing::readJson<RemoteHello>;

TEST(RemoteRoleAndCapability, AreOpenTextsComparedExactly) {
    // A different case makes a different role, and an unknown role such as observer survives
    // reading and writing unchanged. Peers can therefore name roles this code does not know.
    EXPECT_NE(RemoteRole("Host"), RemoteRole::host());
    const nlohmann::json observer = "observer";
    EXPECT_EQ(RemoteRole::fromJson(core::JsonReader(observer)).toJson(), observer);
    EXPECT_EQ(RemoteCapability::relativePointer().rawValue, "input.relativePointer");
}

TEST(RemoteHello, CapabilitiesAreASet) {
    const RemoteHello once = readHello(R"({"version":{"major":1,"minor":0},"role":"host","capabilities":["video.h264"]})");
    // The repeated entry collapses, so the two hellos are equal and one capability remains. The
    // order of the list does not matter either, as the next comparison shows.
    EXPECT_EQ(readHello(R"({"version":{"major":1,"minor":0},"role":"host","capabilities":["video.h264","video.h264"]})"),
              once);
    EXPECT_EQ(once.capabilities.size(), 1u);
    EXPECT_EQ(readHello(R"({"version":{"major":1,"minor":0},"role":"controller",
                            "capabilities":["video.h264","input.relativePointer"]})"),
              readHello(R"({"version":{"major":1,"minor":0},"role":"controller",
                            "capabilities":["input.relativePointer","video.h264"]})"));
    // An empty list is valid and the unknown key x is ignored, but leaving the capabilities key
    // out is an error.
    EXPECT_TRUE(readHello(R"({"version":{"major":1,"minor":0},"role":"host","capabilities":[],"x":1})").capabilities.empty());
    EXPECT_EQ(thrownCode([] { readHello(R"({"version":{"major":1,"minor":0},"role":"host"})"); }), "DecodingError.keyNotFound");
}

TEST(RemoteHello, RoundTripsThroughJson) {
    const RemoteHello hello{{1, 3}, RemoteRole::controller(), {RemoteCapability::videoH264(), RemoteCapability("x.y.v1")}};
    EXPECT_EQ(hello.toJson()["capabilities"], nlohmann::json::parse(R"(["video.h264","x.y.v1"])"));
    EXPECT_EQ(testing::readBack(hello), hello);
}

TEST(RemoteHello, ValidatesOnlyTheMajor) {
    const RemoteHello newer = readHello(R"({"version":{"major":2,"minor":1},"role":"observer","capabilities":[]})");
    try {
        newer.validate(1);
        // Without this line the test would pass if validate returned normally, because the checks
        // in the handler would never run.
        ADD_FAILURE() << "major 2 passed";
    } catch (const RemoteProtocolError& error) {
        EXPECT_EQ(error, RemoteProtocolError::unsupportedMajor(2));
        EXPECT_EQ(error.code(), "unsupported_protocol_major");
        EXPECT_EQ(error.integerDetail(), 2);
    }
    // The minor is not compared: 99 passes against major 1.
    EXPECT_NO_THROW(readHello(R"({"version":{"major":1,"minor":99},"role":"x","capabilities":[]})").validate(1));
}

TEST(RemoteMessageEnvelope, CarriesAnyPayloadAndRequiresEveryKey) {
    using Envelope = RemoteMessageEnvelope<RemoteHello>;
    // The timestamp is odd and far above 2 to the power of 53, so the round trip would fail if the
    // number passed through a double.
    const Envelope envelope{{1, 0}, "session-1", "m-7", 1'700'000'000'123'456'789,
                            RemoteHello{{1, 0}, RemoteRole::host(), {RemoteCapability::videoH264()}}};
    EXPECT_EQ(testing::readBack(envelope), envelope);

    using TextEnvelope = RemoteMessageEnvelope<std::string>;
    const auto readText = testing::readJson<TextEnvelope>;
    // The envelope does not judge its contents: major 7, empty ids and a time of 0 are all read.
    EXPECT_EQ(readText(R"({"protocolVersion":{"major":7,"minor":0},"sessionId":"","messageId":"","sentAtNs":0,"payload":"p"})")
                  .payload,
              "p");
    // A time that is present but negative or fractional is corrupted data, while a missing payload
    // is a missing key. The two cases give different codes.
    const struct {
        const char* text;
        const char* code;
    } refused[] = {
        {R"({"protocolVersion":{"major":1,"minor":0},"sessionId":"s","messageId":"m","sentAtNs":-1,"payload":"p"})",
         "DecodingError.dataCorrupted"},
        {R"({"protocolVersion":{"major":1,"minor":0},"sessionId":"s","messageId":"m","sentAtNs":1.5,"payload":"p"})",
         "DecodingError.dataCorrupted"},
        {R"({"protocolVersion":{"major":1,"minor":0},"sessionId":"s","messageId":"m","sentAtNs":1})",
         "DecodingError.keyNotFound"},
    };
    for (const auto& c : refused) EXPECT_EQ(thrownCode([&] { readText(c.text); }), c.code) << c.text;
}

}  // namespace
}  // namespace lumorra::protocol
