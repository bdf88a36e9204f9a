/*
 * Posts real key events to a private X server and checks the hold phases that the dictation
 * capability reports for them. A key goes from the XTest sink through the server to the backend's
 * monitors, then through the wrapped monitor port into the capability, whose events fill phases.
 * Key delivery takes real time and is polled for, while the hold delay runs on the manual clock
 * and passes when a test advances it.
 */
#include "dictation/DictationSystemBackend.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/input/SystemGlobalHotkeys.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/audio/FakeAudioInputs.h"
#include "LumorraPlatform/testing/audio/FakeCuePlayers.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/input/ScriptedGlobeKeyTap.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using D = MacDictationHoldDetector;

class DeniedMicrophone final : public platform::MicrophoneAuthorization {
public:
    std::string status() override { return "denied"; }
    core::asio::awaitable<bool> request() override { co_return false; }
};

// The hold detector fed by the X server's raw key events through the backend's monitors.
class DictationSystemBackendX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
        clock.attach(io);
        sink = std::make_unique<platform::XTestInputSink>(server.display, clock);
        backend = DictationSystemBackend::make(
            defaults, {io.get_executor(), clock, std::make_shared<platform::SystemGlobalHotkeys>(server.display), trust,
                       std::make_shared<DeniedMicrophone>(), inputs.maker(), &platform::makeAudioConverter, players,
                       taps, [] { return DictationCapability::ExternalTarget{}; }});
        auto ports = backend->ports();
        // Every input the engine is fed is also kept here, so the test knows when a key has arrived.
        ports.monitor = [this, install = ports.monitor](DictationCapability::InputHandler handler) {
            return install([this, handler](const D::Input& input) {
                fed.push_back(input);
                return handler(input);
            });
        };
        capability = DictationCapability::make(ports, io.get_executor());
    }
    void TearDown() override {
        // SetUp can end before the capability is made, hence the check. Shutdown comes while the
        // backend behind its ports is still there.
        if (capability) capability->shutdown();
        capability.reset();
        backend.reset();
        clock.runUntilIdle();
    }

    void configure(const char* hotkey) {
        capability->configure(NativeJSON::Object{{"enabled", true}, {"hotkey", hotkey}},
                              NativeEvents{[this](std::string_view name, const NativeJSON& data) {
                                  // Other events are ignored. A hold event is relied on to carry a
                                  // text phase, since the result of find is used directly.
                                  if (name == "dictation.hold") phases.push_back(*data.find("phase")->stringValue());
                              }});
    }
    // Posts the key with the modifiers still held (the sink makes the server's state match them) and waits
    // until the engine was fed it.
    void key(std::uint16_t code, bool down, std::uint64_t held = 0) {
        // Counted before posting, so that an input arriving right after the post is still seen as
        // new.
        const std::size_t before = fed.size();
        auto event = sink->makeSource()->create(platform::KeyInputEvent{code, down, held});
        ASSERT_TRUE(event);
        event->body = platform::KeyInputEvent{code, down, held};
        sink->post(*event, platform::InputEventRoute::hidTap());
        // The event comes from the server in real time and is then queued, so each attempt drains
        // the io_context before looking.
        ASSERT_TRUE(lumorra::testing::eventually([&] {
            clock.runUntilIdle();
            return fed.size() > before;
        }));
    }

    // Declared first and so destroyed last, after the sink and the backend that connect to its
    // display.
    lumorra::testing::XvfbServer server{{"-noreset"}, "64x64x24"};
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    std::unique_ptr<platform::XTestInputSink> sink;
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> defaults = std::make_shared<lumorra::testing::MemoryUserDefaults>();
    std::shared_ptr<lumorra::testing::FixedHostPermissions> trust = std::make_shared<lumorra::testing::FixedHostPermissions>();
    lumorra::testing::FakeAudioInputs inputs;
    std::shared_ptr<lumorra::testing::FakeCuePlayers> players = std::make_shared<lumorra::testing::FakeCuePlayers>();
    std::shared_ptr<lumorra::testing::ScriptedGlobeKeyTap> taps = std::make_shared<lumorra::testing::ScriptedGlobeKeyTap>();
    std::shared_ptr<DictationSystemBackend> backend;
    std::shared_ptr<DictationCapability> capability;
    std::vector<D::Input> fed;
    std::vector<std::string> phases;
};

constexpr std::uint16_t rightOption = 61, leftOption = 58, control = 59;

TEST_F(DictationSystemBackendX11Test, HoldingTheRightAltKeyBeginsARightOptionHoldAndTheLeftOneDoesNot) {
    configure("rightOption");
    key(leftOption, true);
    // Longer than the 150 ms that is enough for a hold to begin below, so the empty list is not
    // just a matter of waiting too little.
    clock.advance(200ms);
    EXPECT_TRUE(phases.empty());
    key(leftOption, false);

    key(rightOption, true);
    clock.advance(150ms);
    EXPECT_EQ(phases, std::vector<std::string>{"begin"});
    // The clock is not advanced after this release, so the end has to follow from the key event
    // itself.
    key(rightOption, false);
    EXPECT_EQ(phases, (std::vector<std::string>{"begin", "end"}));
}

TEST_F(DictationSystemBackendX11Test, ControlWithAltBeginsAControlOptionHold) {
    configure("controlOption");
    key(control, true);
    // The modifiers passed are the other keys still down. Control therefore goes with both the
    // press and the release of Option, and is dropped when it is released itself.
    key(leftOption, true, MacModifierFlags::control);
    clock.advance(150ms);
    EXPECT_EQ(phases, std::vector<std::string>{"begin"});
    key(leftOption, false, MacModifierFlags::control);
    key(control, false);
    EXPECT_EQ(phases, (std::vector<std::string>{"begin", "end"}));
}

}  // namespace
}  // namespace lumorra::mackit
