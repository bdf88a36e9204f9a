/*
 * Checks when HEVC counts as usable, which depends on an environment value, a user default, a
 * health record and the hardware's answers. A fixture builds the support object on doubles that
 * count how often they are asked, so the tests can tell inputs that are read once from inputs that
 * are read on every call. The last test takes the health record by itself, with its shared
 * instance.
 */
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecSupport.h"

#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/media/FixedVideoCodecHardware.h"

#include <gtest/gtest.h>

#include <map>

namespace lumorra::webrtc {
namespace {

using Reason = protocol::RemoteVideoCodecFallbackReason;

// Members are initialized in declaration order, so `defaults`, `hardware` and `health` must stay
// declared before `support`, whose constructor receives them. The reader captures `this`, so a
// copied fixture would still count into the original.
struct Fixture {
    explicit Fixture(std::optional<std::string> environmentValue, bool encodes = true, bool decodes = true)
        : hardware(std::make_shared<testing::FixedVideoCodecHardware>(encodes, decodes)),
          support(
              [this, environmentValue](std::string_view name) -> std::optional<std::string> {
                  ++environmentReads;
                  // Another name reads as unset but still counts, so looking up a wrong variable
                  // would leave HEVC on and fail the "0" case.
                  if (name == WebRTCVideoCodecSupport::environmentVariable) return environmentValue;
                  return std::nullopt;
              },
              defaults, hardware, &health) {}

    int environmentReads = 0;
    std::shared_ptr<testing::MemoryUserDefaults> defaults = std::make_shared<testing::MemoryUserDefaults>();
    std::shared_ptr<testing::FixedVideoCodecHardware> hardware;
    WebRTCVideoCodecHealth health;
    WebRTCVideoCodecSupport support;
};

TEST(WebRTCVideoCodecSupport, OnlyTheExactEnvironmentValueZeroTurnsHEVCOffAndItIsReadOnce) {
    // Neither trimmed nor parsed as a number: " 0" and "00" leave HEVC on.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"0", false}, {"false", true}, {"no", true}, {"", true}, {std::nullopt, true}, {"00", true}, {" 0", true}};
    for (const auto& [value, on] : cases) {
        Fixture fixture(value);
        SCOPED_TRACE(value.value_or("<unset>"));
        EXPECT_EQ(fixture.support.hostEncodesHEVC(), on);
        EXPECT_EQ(fixture.support.controllerDecodesHEVC(), on);
        EXPECT_EQ(fixture.support.hostEncodesHEVC(), on);
        // Three queries over both directions share one read.
        EXPECT_EQ(fixture.environmentReads, 1);
    }
}

TEST(WebRTCVideoCodecSupport, TheUserDefaultAndTheHealthRecordAreReadOnEveryCall) {
    Fixture fixture(std::nullopt);
    EXPECT_TRUE(fixture.support.hostEncodesHEVC());
    EXPECT_EQ(fixture.support.controllerVideoFeatures(), std::vector<std::string>{"video.hevc.v1"});

    fixture.defaults->setBoolean(WebRTCVideoCodecSupport::disabledDefaultsKey, true);
    EXPECT_FALSE(fixture.support.hostEncodesHEVC());
    EXPECT_FALSE(fixture.support.controllerDecodesHEVC());
    EXPECT_TRUE(fixture.support.controllerVideoFeatures().empty());
    // A value of another kind reads as absent.
    fixture.defaults->setString(WebRTCVideoCodecSupport::disabledDefaultsKey, "yes");
    EXPECT_TRUE(fixture.support.hostEncodesHEVC());
    fixture.defaults->remove(WebRTCVideoCodecSupport::disabledDefaultsKey);

    // An encoder failure turns off encoding only; a decoder failure decoding only.
    fixture.health.recordEncoder(Reason::encoderNoOutput);
    EXPECT_FALSE(fixture.support.hostEncodesHEVC());
    EXPECT_TRUE(fixture.support.controllerDecodesHEVC());
    fixture.health.recordDecoder(Reason::decoderFailed);
    EXPECT_FALSE(fixture.support.controllerDecodesHEVC());
    // The hardware was asked once each.
    EXPECT_EQ(fixture.hardware->encodeQueries.load(), 1);
    EXPECT_EQ(fixture.hardware->decodeQueries.load(), 1);
}

TEST(WebRTCVideoCodecSupport, FollowsTheHardwareAndThisPlatformHasNone) {
    Fixture encodesOnly(std::nullopt, true, false);
    EXPECT_TRUE(encodesOnly.support.hostEncodesHEVC());
    EXPECT_FALSE(encodesOnly.support.controllerDecodesHEVC());
    EXPECT_FALSE(platform::systemVideoCodecHardware()->encodesHEVC());
    EXPECT_FALSE(platform::systemVideoCodecHardware()->decodesHEVC());
}

TEST(WebRTCVideoCodecHealth, TheFirstReasonStays) {
    WebRTCVideoCodecHealth health;
    EXPECT_FALSE(health.encoder());
    EXPECT_TRUE(health.recordEncoder(Reason::encoderInitFailed));
    EXPECT_FALSE(health.recordEncoder(Reason::encoderNoOutput));
    EXPECT_EQ(health.encoder(), Reason::encoderInitFailed);
    // The encoder's reason leaves the decoder's empty: the two are kept apart.
    EXPECT_FALSE(health.decoder());
    EXPECT_TRUE(health.recordDecoder(Reason::decoderFailed));
    EXPECT_FALSE(health.recordDecoder(Reason::decoderStalled));
    EXPECT_EQ(health.decoder(), Reason::decoderFailed);

    WebRTCVideoCodecHealth::setShared(&health);
    EXPECT_EQ(&WebRTCVideoCodecHealth::shared(), &health);
    // `health` lives in this stack frame, so the shared pointer must be taken back before the test
    // ends, or shared() would refer to a destroyed object.
    WebRTCVideoCodecHealth::setShared(nullptr);
    EXPECT_NE(&WebRTCVideoCodecHealth::shared(), &health);
}

}  // namespace
}  // namespace lumorra::webrtc
