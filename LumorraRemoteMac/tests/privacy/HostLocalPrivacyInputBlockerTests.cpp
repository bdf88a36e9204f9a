#include "LumorraRemoteMac/privacy/HostLocalPrivacyInputBlocker.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyInputFilter.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/input/ScriptedHardwareInputTap.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumorra::host {
namespace {

using D = HostLocalPrivacyInputDecision;
using M = protocol::RemoteKeyModifiers;
using platform::HardwareInputEvent;
using platform::HardwareInputVerdict;
using namespace std::chrono_literals;

const std::vector<HostPrivacyHotkey> releases{{40, 2 | 1}, HostPrivacyHotkey::defaultRelease()};

TEST(HostLocalPrivacyInputFilterTest, DecidesHardwareInputAndPassesPostedInput) {
    struct Case {
        const char* what;
        std::uint32_t type;
        std::int64_t pid;
        std::uint16_t key;
        M modifiers;
        bool repeat;
        D expected;
    };
    const M ctrlShift{M::control(), M::shift()};
    const Case cases[] = {
        {"release chord", 10, 0, 40, ctrlShift, false, D::release},
        {"with caps lock", 10, 0, 40, ctrlShift | M::capsLock(), false, D::release},
        {"option too", 10, 0, 40, ctrlShift | M::option(), false, D::swallow},
        {"option too, repeat", 10, 0, 40, ctrlShift | M::option(), true, D::swallow},
        {"repeat of the chord", 10, 0, 40, ctrlShift, true, D::swallow},
        {"second chord", 10, 0, 35, M{M::control(), M::option(), M::command()}, false, D::release},
        {"posted chord", 10, 4242, 40, ctrlShift, false, D::pass},
        {"posted click", 1, 4242, 0, {}, false, D::pass},
        {"key up", 11, 0, 40, ctrlShift, false, D::swallow},
        {"flags changed", 12, 0, 0, ctrlShift, false, D::swallow},
        {"system-defined", 14, 0, 0, {}, false, D::pass},
        {"mouse moved", 5, 0, 0, {}, false, D::swallow},
        {"magnify", 30, 0, 0, {}, false, D::swallow},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostLocalPrivacyInputFilter::decide(c.type, c.pid, c.key, c.modifiers, c.repeat, releases),
                  c.expected)
            << c.what;
    EXPECT_EQ(HostLocalPrivacyInputFilter::blockedRawTypes().size(), 25u);
    const std::uint64_t mask = HostLocalPrivacyInputFilter::mask();
    EXPECT_NE(mask & (1ull << 37), 0u);
    EXPECT_EQ(mask & (1ull << 14), 0u);
    EXPECT_EQ(mask & (1ull << 8), 0u);
}

class HostLocalPrivacyInputBlockerTest : public ::testing::Test {
protected:
    HostLocalPrivacyInputBlockerTest() {
        clock.attach(main);
        clock.advance(1000s);
    }
    std::optional<HardwareInputVerdict> emit(HardwareInputEvent event) {
        auto verdict = tap->emit(event);
        clock.runUntilIdle();
        return verdict;
    }
    bool start() {
        return blocker.start(releases, [this] { ++released; }, [this] { ++fiddles; });
    }

    core::asio::io_context main;
    testing::ManualClock clock;
    std::shared_ptr<testing::ScriptedHardwareInputTap> tap = std::make_shared<testing::ScriptedHardwareInputTap>();
    HostLocalPrivacyInputBlocker blocker{main.get_executor(), tap, &clock};
    int released = 0, fiddles = 0;
};

TEST_F(HostLocalPrivacyInputBlockerTest, ReleasesOnTheChordOnMainAndSwallowsTheRest) {
    ASSERT_TRUE(start());
    EXPECT_EQ(tap->threadName(), "ai.lumorra.local-privacy.input");
    EXPECT_EQ(tap->mask(), HostLocalPrivacyInputFilter::mask());

    EXPECT_EQ(emit({10, 0, 40, 2 | 1, false}), HardwareInputVerdict::swallow);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(emit({10, 0, 40, 2 | 1, true}), HardwareInputVerdict::swallow);
    EXPECT_EQ(emit({11, 0, 40, 2 | 1, false}), HardwareInputVerdict::swallow);
    EXPECT_EQ(emit({10, 4242, 40, 2 | 1, false}), HardwareInputVerdict::pass);
    EXPECT_EQ(released, 1);
}

TEST_F(HostLocalPrivacyInputBlockerTest, FiddlesAtMostOncePerFourSecondsAndNeverForMoves) {
    ASSERT_TRUE(start());
    emit({5, 0, 0, 0, false});
    EXPECT_EQ(fiddles, 0);
    emit({1, 0, 0, 0, false});
    EXPECT_EQ(fiddles, 1);  // at once
    clock.advance(3900ms);
    emit({3, 0, 0, 0, false});
    emit({22, 0, 0, 0, false});
    EXPECT_EQ(fiddles, 1);
    clock.advance(100ms);
    emit({10, 0, 12, 0, false});
    EXPECT_EQ(fiddles, 2);
    for (int i = 0; i < 10; ++i) {
        clock.advance(1s);
        emit({5, 0, 0, 0, false});
        emit({6, 0, 0, 0, false});
    }
    EXPECT_EQ(fiddles, 2);
    emit({1, 4242, 0, 0, false});  // posted input is nobody fiddling
    EXPECT_EQ(fiddles, 2);
}

TEST_F(HostLocalPrivacyInputBlockerTest, StartReplacesARunningTapAndStopIsHarmlessTwice) {
    blocker.stop();
    EXPECT_EQ(tap->stops(), 0);
    ASSERT_TRUE(start());
    ASSERT_TRUE(start());
    EXPECT_EQ(tap->starts(), 2);
    EXPECT_EQ(tap->stops(), 1);
    blocker.stop();
    blocker.stop();
    EXPECT_EQ(tap->stops(), 2);
    EXPECT_FALSE(tap->running());

    tap->refuse = true;
    EXPECT_FALSE(start());
    EXPECT_FALSE(blocker.isRunning());
}

}  // namespace
}  // namespace lumorra::host
