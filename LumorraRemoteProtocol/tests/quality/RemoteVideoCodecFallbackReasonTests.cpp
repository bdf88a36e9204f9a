#include "LumorraRemoteProtocol/quality/RemoteVideoCodecFallbackReason.h"

#include <gtest/gtest.h>

using namespace lumorra::protocol;
using Reason = RemoteVideoCodecFallbackReason;

TEST(RemoteVideoCodecFallbackReason, OnlyDeviceFailuresDisableTheDevice) {
    const struct {
        Reason reason;
        std::string_view text;
        bool disables;
    } cases[] = {
        {Reason::notNegotiated, "not_negotiated", false},
        {Reason::encoderInitFailed, "encoder_init_failed", true},
        {Reason::encoderNoOutput, "encoder_no_output", true},
        {Reason::encoderStalled, "encoder_stalled", false},
        {Reason::decoderFailed, "decoder_failed", true},
        {Reason::decoderStalled, "decoder_stalled", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toWireText(c.reason), c.text);
        EXPECT_EQ(remoteVideoCodecFallbackReasonFromWireText(c.text), c.reason);
        EXPECT_EQ(disablesDeviceForProcess(c.reason), c.disables) << c.text;
    }
    EXPECT_EQ(remoteVideoCodecFallbackReasonFromWireText("Decoder_failed"), std::nullopt);
    EXPECT_EQ(remoteVideoCodecFallbackReasonFromWireText("decoderFailed"), std::nullopt);
}
