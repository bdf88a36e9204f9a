#include "LumorraRemoteProtocol/quality/RemoteVideoReceiverFeedback.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <gtest/gtest.h>

using namespace lumorra::protocol;
using Reason = RemoteVideoCodecFallbackReason;

namespace {

RemoteVideoReceiverFeedback minimal(std::uint64_t sequence = 1) {
    RemoteVideoReceiverFeedback report;
    report.sequence = sequence;
    return report;
}

bool isValid(const RemoteVideoReceiverFeedback& report) {
    try {
        report.validate();
        return true;
    } catch (const RemoteWireError& error) {
        EXPECT_EQ(error.code(), "invalid_wire_value");
        return false;
    }
}

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

}  // namespace

TEST(RemoteVideoReceiverFeedback, ValidatesSequenceViewportAndPresetLength) {
    const auto with = [](auto change) {
        RemoteVideoReceiverFeedback report = minimal();
        change(report);
        return report;
    };
    const struct {
        const char* name;
        RemoteVideoReceiverFeedback report;
        bool valid;
    } cases[] = {
        {"sequence 1", minimal(1), true},
        {"sequence 0", minimal(0), false},
        {"sequence 2^53 - 1", minimal(9007199254740991u), true},
        {"sequence 2^53", minimal(9007199254740992u), false},
        {"viewport 319", with([](auto& r) { r.viewportLongestEdge = 319; }), false},
        {"viewport 320", with([](auto& r) { r.viewportLongestEdge = 320; }), true},
        {"viewport 7680", with([](auto& r) { r.viewportLongestEdge = 7680; }), true},
        {"viewport 7681", with([](auto& r) { r.viewportLongestEdge = 7681; }), false},
        {"viewport -500", with([](auto& r) { r.viewportLongestEdge = -500; }), false},
        {"32 characters", with([](auto& r) { r.qualityPreset = repeated("a", 32); }), true},
        {"33 characters", with([](auto& r) { r.qualityPreset = repeated("a", 33); }), false},
        // 32 characters of 3 bytes and 32 of two code points each: characters are counted, not bytes.
        {"32 wide characters", with([](auto& r) { r.qualityPreset = repeated("\xE6\xB8\x85", 32); }), true},
        {"32 combined characters", with([](auto& r) { r.qualityPreset = repeated("e\xCC\x81", 32); }), true},
        {"33 combined characters", with([](auto& r) { r.qualityPreset = repeated("e\xCC\x81", 33); }), false},
        {"negative counts", with([](auto& r) { r.receivedKbps = -1; r.decodedFrames = -9; }), true},
        {"any fallback text", with([](auto& r) { r.codecFallback = repeated("x", 400); }), true},
    };
    for (const auto& c : cases) EXPECT_EQ(isValid(c.report), c.valid) << c.name;
}

TEST(RemoteVideoReceiverFeedback, DerivesFallbackReasonAndPreset) {
    RemoteVideoReceiverFeedback report = minimal();
    EXPECT_EQ(report.codecFallbackReason(), std::nullopt);
    EXPECT_EQ(report.parsedQualityPreset(), std::nullopt);
    const struct {
        const char* text;
        Reason reason;
    } fallbacks[] = {{"encoder_stalled", Reason::encoderStalled}, {"not_negotiated", Reason::notNegotiated},
                     {"foo", Reason::decoderFailed}, {"", Reason::decoderFailed}, {"Encoder_stalled", Reason::decoderFailed}};
    for (const auto& f : fallbacks) {
        report.codecFallback = f.text;
        EXPECT_EQ(report.codecFallbackReason(), f.reason) << f.text;
    }
    report.qualityPreset = "sharp";
    EXPECT_EQ(report.parsedQualityPreset(), RemoteVideoQualityPreset::sharp);
    report.qualityPreset = "auto";
    EXPECT_EQ(report.parsedQualityPreset(), RemoteVideoQualityPreset::automatic);
    report.qualityPreset = "ultra";
    EXPECT_EQ(report.parsedQualityPreset(), std::nullopt);
}

TEST(RemoteVideoReceiverFeedback, JsonWritesPresentMembersOnly) {
    EXPECT_EQ(minimal(7).toJson(),
              nlohmann::json::parse(R"({"sequence":7,"decodePressure":"unknown","thermalLimited":false})"));

    const RemoteVideoReceiverFeedback full{12,        RemoteVideoResourcePressure::limited, true,
                                           RemoteVideoResourcePressure::normal, false, 4500, -3,
                                           "decoder_stalled", "smooth", 1920};
    const nlohmann::json json = full.toJson();
    EXPECT_EQ(json, nlohmann::json::parse(R"({"sequence":12,"decodePressure":"limited","thermalLimited":true,)"
                                          R"("playoutPressure":"normal","refreshRequested":false,"receivedKbps":4500,)"
                                          R"("decodedFrames":-3,"codecFallback":"decoder_stalled",)"
                                          R"("qualityPreset":"smooth","viewportLongestEdge":1920})"));
    EXPECT_EQ(RemoteVideoReceiverFeedback::fromJson(lumorra::core::JsonReader(json)), full);
}
