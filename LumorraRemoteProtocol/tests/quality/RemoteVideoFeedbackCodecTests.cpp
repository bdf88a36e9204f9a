#include "LumorraRemoteProtocol/quality/RemoteVideoFeedbackCodec.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <gtest/gtest.h>

#include <string>

using namespace lumorra::protocol;
using Codec = RemoteVideoFeedbackCodec;
using Message = RemoteVideoFeedbackMessage;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::vector<std::uint8_t> frame(std::string_view json) { return bytes("LVR1" + std::string(json)); }

RemoteVideoReceiverFeedback report(std::uint64_t sequence = 1) {
    RemoteVideoReceiverFeedback feedback;
    feedback.sequence = sequence;
    return feedback;
}

// The frame's JSON after the magic.
nlohmann::json body(const std::vector<std::uint8_t>& data) {
    EXPECT_TRUE(Codec::isFeedbackFrame(data));
    return nlohmann::json::parse(data.begin() + 4, data.end());
}

// "ok", the wire error's code, "reader" for the JSON reader's error or "parser" for the strict parser's.
std::string decodeOutcome(const std::vector<std::uint8_t>& data) {
    try {
        Codec::decode(data);
        return "ok";
    } catch (const RemoteWireError& error) {
        return error.code();
    } catch (const lumorra::core::JsonReadError&) {
        return "reader";
    } catch (const lumorra::core::StrictJsonError&) {
        return "parser";
    }
}

std::string encodeOutcome(const Message& message) {
    try {
        Codec::encode(message, false);
        return "ok";
    } catch (const RemoteWireError& error) {
        return error.code();
    }
}

// A report frame of exactly `size` bytes, padded through "codecFallback".
RemoteVideoReceiverFeedback reportOfFrameSize(std::size_t size) {
    RemoteVideoReceiverFeedback feedback = report();
    feedback.codecFallback = "";
    const std::size_t base = Codec::encode(Message::report(feedback), false).size();
    feedback.codecFallback = std::string(size - base, 'x');
    return feedback;
}

}  // namespace

TEST(RemoteVideoFeedbackCodec, MinimalReportHasExactlyTheRequiredKeys) {
    const std::vector<std::uint8_t> data = Codec::encode(Message::report(report()), true);
    EXPECT_EQ(data, frame(R"({"feedback":{"decodePressure":"unknown","sequence":1,"thermalLimited":false},)"
                          R"("type":"video.receiver.report.v1"})"));
    EXPECT_EQ(Codec::decode(data), Message::report(report()));
}

TEST(RemoteVideoFeedbackCodec, RequestCarriesLatestOnlyOnlyWhenTrue) {
    EXPECT_EQ(body(Codec::encode(Message::request(), false)), nlohmann::json::parse(R"({"type":"video.receiver.request.v1"})"));
    EXPECT_EQ(body(Codec::encode(Message::request(), true)),
              nlohmann::json::parse(R"({"type":"video.receiver.request.v1","latestOnly":true})"));
    for (const bool latestOnly : {false, true}) {
        const std::vector<std::uint8_t> data = Codec::encode(Message::request(), latestOnly);
        EXPECT_EQ(Codec::decode(data), Message::request());
        EXPECT_EQ(Codec::requestsLatestOnly(data), latestOnly);
    }
}

TEST(RemoteVideoFeedbackCodec, FullReportRoundTrips) {
    const RemoteVideoReceiverFeedback full{9007199254740991u, RemoteVideoResourcePressure::limited, true,
                                           RemoteVideoResourcePressure::unknown, true, 0, 123456,
                                           "a/b \"c\" \xE6\xB8\x85", "sharp", 320};
    EXPECT_EQ(Codec::decode(Codec::encode(Message::report(full), false)), Message::report(full));
}

TEST(RemoteVideoFeedbackCodec, EncodingValidatesThenLimitsTheFrame) {
    const auto withSequence = [](std::uint64_t sequence) { return Message::report(report(sequence)); };
    EXPECT_EQ(encodeOutcome(withSequence(0)), "invalid_wire_value");
    EXPECT_EQ(encodeOutcome(withSequence(9007199254740992u)), "invalid_wire_value");
    EXPECT_EQ(encodeOutcome(withSequence(9007199254740991u)), "ok");

    const RemoteVideoReceiverFeedback at512 = reportOfFrameSize(512);
    EXPECT_EQ(Codec::encode(Message::report(at512), false).size(), 512u);
    EXPECT_EQ(Codec::decode(Codec::encode(Message::report(at512), false)), Message::report(at512));
    EXPECT_EQ(encodeOutcome(Message::report(reportOfFrameSize(513))), "wire_message_too_large");

    RemoteVideoReceiverFeedback both = reportOfFrameSize(600);
    both.sequence = 0;  // validation comes before the size
    EXPECT_EQ(encodeOutcome(Message::report(both)), "invalid_wire_value");

    RemoteVideoReceiverFeedback notUtf8 = report();
    notUtf8.codecFallback = "\xFF";
    EXPECT_EQ(encodeOutcome(Message::report(notUtf8)), "invalid_wire_value");
}

TEST(RemoteVideoFeedbackCodec, DecodingChecksSizeMagicShapeAndRules) {
    const std::string report1 = R"({"type":"video.receiver.report.v1","feedback":)"
                                R"({"sequence":1,"decodePressure":"normal","thermalLimited":false}})";
    const auto withFeedback = [](std::string_view members) {
        return R"({"type":"video.receiver.report.v1","feedback":{"decodePressure":"normal","thermalLimited":false,)" +
               std::string(members) + "}}";
    };
    std::vector<std::uint8_t> oversized(513, ' ');
    std::vector<std::uint8_t> oversizedFrame = frame(report1);
    oversizedFrame.resize(513, ' ');  // valid JSON followed by spaces
    std::vector<std::uint8_t> at512 = frame(report1);
    at512.resize(512, ' ');

    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
        std::string outcome;
    } cases[] = {
        {"report", frame(report1), "ok"},
        {"512 bytes", at512, "ok"},
        {"513 bytes without magic", oversized, "wire_message_too_large"},
        {"513 bytes with magic", oversizedFrame, "wire_message_too_large"},
        {"wrong magic", bytes("LVR2" + report1), "invalid_wire_value"},
        {"no magic", bytes(report1), "invalid_wire_value"},
        {"empty", {}, "invalid_wire_value"},
        {"magic alone", bytes("LVR1"), "parser"},
        {"garbage body", frame("{nope"), "parser"},
        {"repeated key", frame(R"({"type":"video.receiver.request.v1","type":"x"})"), "parser"},
        {"array body", frame("[1]"), "reader"},
        {"string body", frame(R"("video.receiver.request.v1")"), "reader"},
        {"no type", frame(R"({"latestOnly":true})"), "reader"},
        {"numeric type", frame(R"({"type":1})"), "reader"},
        {"latestOnly as text", frame(R"({"type":"video.receiver.request.v1","latestOnly":"true"})"), "reader"},
        {"latestOnly mistyped on a report", frame(R"({"type":"video.receiver.report.v1","latestOnly":1,"feedback":)"
                                                  R"({"sequence":1,"decodePressure":"normal","thermalLimited":false}})"),
         "reader"},
        {"unknown pressure", frame(R"({"type":"video.receiver.report.v1","feedback":)"
                                   R"({"sequence":1,"decodePressure":"high","thermalLimited":false}})"),
         "reader"},
        {"unknown playout pressure", frame(withFeedback(R"("sequence":1,"playoutPressure":"Normal")")), "reader"},
        {"sequence as text", frame(withFeedback(R"("sequence":"1")")), "reader"},
        {"negative sequence", frame(withFeedback(R"("sequence":-1)")), "reader"},
        {"fractional sequence", frame(withFeedback(R"("sequence":1.5)")), "reader"},
        {"missing thermalLimited", frame(R"({"type":"video.receiver.report.v1","feedback":)"
                                         R"({"sequence":1,"decodePressure":"normal"}})"),
         "reader"},
        {"feedback not an object", frame(R"({"type":"video.receiver.report.v1","feedback":[]})"), "reader"},
        {"malformed feedback on a request", frame(R"({"type":"video.receiver.request.v1","feedback":{"sequence":1}})"),
         "reader"},
        {"sequence 0", frame(withFeedback(R"("sequence":0)")), "invalid_wire_value"},
        {"sequence 2^53", frame(withFeedback(R"("sequence":9007199254740992)")), "invalid_wire_value"},
        {"sequence 2^53 - 1", frame(withFeedback(R"("sequence":9007199254740991)")), "ok"},
        {"viewport 319", frame(withFeedback(R"("sequence":1,"viewportLongestEdge":319)")), "invalid_wire_value"},
        {"viewport 7681", frame(withFeedback(R"("sequence":1,"viewportLongestEdge":7681)")), "invalid_wire_value"},
        {"preset of 33", frame(withFeedback(R"("sequence":1,"qualityPreset":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")")),
         "invalid_wire_value"},
        {"unknown preset text", frame(withFeedback(R"("sequence":1,"qualityPreset":"ultra")")), "ok"},
        {"null optionals", frame(withFeedback(R"("sequence":1,"receivedKbps":null,"playoutPressure":null)")), "ok"},
        {"unknown keys", frame(withFeedback(R"("sequence":1,"extra":[1,2])")), "ok"},
        {"request with feedback", frame(R"({"type":"video.receiver.request.v1","feedback":)"
                                        R"({"sequence":1,"decodePressure":"normal","thermalLimited":false}})"),
         "invalid_wire_value"},
        {"request with latestOnly false", frame(R"({"latestOnly":false,"type":"video.receiver.request.v1"})"), "ok"},
        {"report without feedback", frame(R"({"type":"video.receiver.report.v1"})"), "invalid_wire_value"},
        {"report with null feedback", frame(R"({"type":"video.receiver.report.v1","feedback":null})"), "invalid_wire_value"},
        {"other type", frame(R"({"type":"video.receiver.report.v2","feedback":)"
                             R"({"sequence":1,"decodePressure":"normal","thermalLimited":false}})"),
         "invalid_wire_value"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeOutcome(c.data), c.outcome) << c.name;
}

TEST(RemoteVideoFeedbackCodec, DecodedReportKeepsOptionalMembers) {
    const std::vector<std::uint8_t> data =
        frame(R"({"type":"video.receiver.report.v1","latestOnly":true,"feedback":{"thermalLimited":true,)"
              R"("decodePressure":"limited","sequence":5,"codecFallback":"encoder_stalled","receivedKbps":-20}})");
    RemoteVideoReceiverFeedback expected = report(5);
    expected.decodePressure = RemoteVideoResourcePressure::limited;
    expected.thermalLimited = true;
    expected.codecFallback = "encoder_stalled";
    expected.receivedKbps = -20;
    const Message message = Codec::decode(data);
    EXPECT_EQ(message, Message::report(expected));
    EXPECT_EQ(std::get<Message::Report>(message.value).feedback.codecFallbackReason(),
              RemoteVideoCodecFallbackReason::encoderStalled);
}

TEST(RemoteVideoFeedbackCodec, LatestOnlyTestNeverThrows) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
        bool latestOnly;
    } cases[] = {
        {"request with true", frame(R"({"type":"video.receiver.request.v1","latestOnly":true})"), true},
        {"request without latestOnly", frame(R"({"type":"video.receiver.request.v1"})"), false},
        {"request with false", frame(R"({"type":"video.receiver.request.v1","latestOnly":false})"), false},
        {"request with feedback", frame(R"({"type":"video.receiver.request.v1","latestOnly":true,"feedback":{}})"), true},
        {"report with latestOnly", frame(R"({"type":"video.receiver.report.v1","latestOnly":true,"feedback":{}})"), false},
        {"mistyped latestOnly", frame(R"({"type":"video.receiver.request.v1","latestOnly":1})"), false},
        {"garbage after the magic", frame("\xFF\x00garbage"), false},
        {"array", frame("[]"), false},
        {"no magic", bytes(R"({"type":"video.receiver.request.v1","latestOnly":true})"), false},
        {"magic alone", bytes("LVR1"), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Codec::requestsLatestOnly(c.data), c.latestOnly) << c.name;

    std::vector<std::uint8_t> padded = frame(R"({"type":"video.receiver.request.v1","latestOnly":true})");
    padded.resize(512, ' ');
    EXPECT_TRUE(Codec::requestsLatestOnly(padded));
    padded.push_back(' ');
    EXPECT_FALSE(Codec::requestsLatestOnly(padded));
}

TEST(RemoteVideoFeedbackCodec, RecognisesTheMagicOnly) {
    EXPECT_TRUE(Codec::isFeedbackFrame(bytes("LVR1")));
    EXPECT_TRUE(Codec::isFeedbackFrame(bytes("LVR1 anything")));
    EXPECT_FALSE(Codec::isFeedbackFrame(bytes("LVR")));
    EXPECT_FALSE(Codec::isFeedbackFrame(bytes("lvr1{}")));
    EXPECT_FALSE(Codec::isFeedbackFrame({}));
}
