/*
 * Plays scripted key events through MacDictationHoldDetector and checks, after each one, both the
 * output and the state it leaves. Time comes only from the inputs, so no script waits or depends
 * on a real clock. Each script gets a fresh detector that starts idle, and its steps build on one
 * another, so their order and rising times matter.
 */
#include "dictation/MacDictationHoldDetector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using D = MacDictationHoldDetector;
namespace flags = MacModifierFlags;

// Lies outside the modifiers that count for an exact match, so having it on must not spoil a hold.
constexpr std::uint64_t capsLock = 0x010000;
// Either option key sets the general option bit; only the second bit tells the right key from the
// left.
constexpr std::uint64_t rightOption = flags::option | flags::rightOptionKey;
constexpr std::uint64_t leftOption = flags::option | flags::leftOptionKey;
constexpr std::uint64_t controlOption = flags::control | flags::option;

struct Step {
    D::Input input;
    D::Output output;
    // The state expected after the input has been handled, not before it.
    D::State state;
};

struct Script {
    // Also becomes the GoogleTest parameter name, so it must be unique and use only letters,
    // digits and underscores.
    std::string name;
    MacDictationHotkey hotkey;
    std::vector<Step> steps;
};

// The bits are all modifiers held at that moment, not the change, so mods(0, at) means that
// everything is up.
D::Input mods(std::uint64_t bits, double at) { return D::FlagsChanged{bits, at}; }
D::Input key(std::uint16_t code, double at) { return D::KeyDown{code, at}; }
D::Input tick(double at) { return D::Tick{at}; }

const D::State idle = D::Idle{};
const D::State holding = D::Holding{};
const D::State spoiled = D::Spoiled{};
// The time is that of the press, and it stays the same while the detector waits.
D::State pending(double since) { return D::Pending{since}; }
const D::Output none = D::None{};
// Names a moment, not a duration: a press at 10.0 asks for a tick at 10.15.
D::Output waitUntil(double at) { return D::WaitUntil{at}; }

// The first steps of every hold of fn at t = 10.
std::vector<Step> fnHeld(std::vector<Step> rest) {
    // Leaves the detector holding at 10.15, so the steps in rest need later times, and the first
    // of them is reported as step 2.
    std::vector<Step> steps{{mods(flags::fn, 10.0), waitUntil(10.15), pending(10.0)},
                            {tick(10.15), D::Begin{}, holding}};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

class HoldScript : public ::testing::TestWithParam<Script> {};

TEST_P(HoldScript, GivesEachOutputAndState) {
    D detector;
    detector.hotkey = GetParam().hotkey;
    EXPECT_EQ(detector.state, idle);
    int index = 0;
    for (const Step& step : GetParam().steps) {
        // Must run before the state check, as step() is what moves the detector on.
        EXPECT_EQ(detector.step(step.input), step.output) << "step " << index;
        EXPECT_EQ(detector.state, step.state) << "step " << index;
        ++index;
    }
}

// The threshold is 0.15 s with about a millisecond of allowance: after a press at 10.0, a tick at
// 10.1495 begins, while one at 10.148 leaves it pending. Only a tick begins a hold; unchanged
// flags at 10.149 neither begin it nor restart the wait. Once spoiled, the detector needs all
// modifiers up: fn alone at 10.25 is not enough, mods(0) at 10.3 is, and the press at 11.0 then
// waits until 11.15. With control already down at 9.9, the wait counts from 10.0, when option
// completes the pair.
INSTANTIATE_TEST_SUITE_P(
    Detector, HoldScript,
    ::testing::Values(
        Script{"TickWithinTheMillisecondAllowanceBegins", MacDictationHotkey::fn,
               {{mods(flags::fn, 10.0), waitUntil(10.15), pending(10.0)},
                {tick(10.1495), D::Begin{}, holding},
                {mods(0, 10.5), D::End{}, idle}}},
        Script{"EarlyTickKeepsWaiting", MacDictationHotkey::fn,
               {{mods(flags::fn, 10.0), waitUntil(10.15), pending(10.0)},
                {tick(10.148), none, pending(10.0)},
                {mods(flags::fn, 10.149), none, pending(10.0)},
                {mods(0, 10.16), none, idle},
                {tick(10.2), none, idle}}},
        Script{"ShiftBeforeTheThresholdSpoilsUntilAllIsUp", MacDictationHotkey::fn,
               {{mods(flags::fn, 10.0), waitUntil(10.15), pending(10.0)},
                {mods(flags::fn | flags::shift, 10.05), none, spoiled},
                {tick(10.15), none, spoiled},
                {mods(flags::shift, 10.2), none, spoiled},
                {mods(flags::fn, 10.25), none, spoiled},
                {mods(0, 10.3), none, idle},
                {mods(flags::fn, 11.0), waitUntil(11.15), pending(11.0)}}},
        Script{"LetterBeforeTheThresholdSpoils", MacDictationHotkey::fn,
               {{mods(flags::fn, 10.0), waitUntil(10.15), pending(10.0)},
                {key(0, 10.05), none, spoiled},
                {tick(10.15), none, spoiled}}},
        Script{"EscapeCancelsAndTheReleaseEndsNothing", MacDictationHotkey::fn,
               fnHeld({{key(53, 10.3), D::Cancel{}, spoiled}, {mods(0, 10.4), none, idle}})},
        Script{"ShiftDuringAHoldNeitherEndsNorCancels", MacDictationHotkey::fn,
               fnHeld({{mods(flags::fn | flags::shift, 10.3), none, holding},
                       {mods(flags::fn, 10.4), none, holding},
                       {key(0, 10.45), none, holding},
                       {mods(0, 10.5), D::End{}, idle},
                       {mods(0, 10.6), none, idle}})},
        Script{"GlobeKeyChangesNothingInAnyState", MacDictationHotkey::fn,
               {{key(179, 9.9), none, idle},
                {mods(flags::fn, 10.0), waitUntil(10.15), pending(10.0)},
                {key(179, 10.01), none, pending(10.0)},
                {tick(10.15), D::Begin{}, holding},
                {key(179, 10.2), none, holding},
                {key(53, 10.3), D::Cancel{}, spoiled},
                {key(179, 10.35), none, spoiled}}},
        Script{"CapsLockDoesNotSpoilAnExactFn", MacDictationHotkey::fn,
               {{mods(flags::fn | capsLock, 10.0), waitUntil(10.15), pending(10.0)},
                {tick(10.15), D::Begin{}, holding},
                {mods(capsLock, 10.5), D::End{}, idle}}},
        Script{"LeftOptionAloneNeverStartsRightOption", MacDictationHotkey::rightOption,
               {{mods(leftOption, 10.0), none, idle}, {tick(10.2), none, idle}, {mods(0, 10.3), none, idle}}},
        Script{"BothOptionKeysNeverStartRightOption", MacDictationHotkey::rightOption,
               {{mods(leftOption | rightOption, 10.0), none, idle}, {tick(10.2), none, idle}}},
        Script{"RightOptionHeldBeginsAndEnds", MacDictationHotkey::rightOption,
               {{mods(rightOption, 10.0), waitUntil(10.15), pending(10.0)},
                {tick(10.15), D::Begin{}, holding},
                {mods(0, 10.5), D::End{}, idle}}},
        Script{"ControlOptionShiftIsNotExact", MacDictationHotkey::controlOption,
               {{mods(controlOption | flags::shift, 10.0), none, idle}, {tick(10.2), none, idle}}},
        Script{"ControlOptionHeldBeginsAndReleasingOptionEnds", MacDictationHotkey::controlOption,
               {{mods(flags::control, 9.9), none, idle},
                {mods(controlOption, 10.0), waitUntil(10.15), pending(10.0)},
                {tick(10.15), D::Begin{}, holding},
                {mods(flags::control, 10.5), D::End{}, idle}}}),
    [](const ::testing::TestParamInfo<Script>& info) { return info.param.name; });

}  // namespace
}  // namespace lumorra::mackit
