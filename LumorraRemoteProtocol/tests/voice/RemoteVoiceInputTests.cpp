/*
 * Checks how a press-to-talk run turns recognised speech into typed text. A press begins a run
 * bound to a connection generation, release moves it on to finishing, and the final result decides
 * whether text is injected, handed back or dropped. The append policy supplies the part not yet
 * typed, so that text already sent is never typed twice. A separate small state decides whether
 * the send control is shown.
 */
#include "LumorraRemoteProtocol/voice/RemoteVoiceAppendPolicy.h"
#include "LumorraRemoteProtocol/voice/RemoteVoiceInputStateMachine.h"
#include "LumorraRemoteProtocol/voice/RemoteVoiceSendChromeState.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumorra::protocol {
namespace {

using Machine = RemoteVoiceInputStateMachine;
using Phase = RemoteVoiceInputPhase;
using Action = RemoteVoiceInputAction;
const std::optional<std::string> gen = "gen-1";

// Gives a machine that is already listening for "gen-1", the same generation as `gen`. Tests that
// do not call release() show that a final is also accepted while still listening.
Machine pressed() {
    Machine machine;
    EXPECT_TRUE(machine.begin("gen-1"));
    return machine;
}

TEST(RemoteVoiceInputStateMachine, BeginTrimsTheGenerationAndRefusesWhileRunning) {
    Machine machine;
    // Only whitespace is left with nothing after trimming, so the press is refused and the machine
    // stays as newly made.
    EXPECT_FALSE(machine.begin(" \t\n "));
    EXPECT_EQ(machine, Machine{});
    EXPECT_TRUE(machine.begin("  gen-1\n"));
    EXPECT_EQ(machine.generation, gen);
    EXPECT_EQ(machine.phase, Phase::listening);
    EXPECT_FALSE(machine.begin("gen-2"));
    machine.release();
    EXPECT_EQ(machine.phase, Phase::finishing);
    // Finishing still counts as running, because the final result is outstanding. Failed does not,
    // which is why the last begin() succeeds.
    EXPECT_FALSE(machine.begin("gen-2"));
    EXPECT_EQ(machine.resolveFinal("  ", gen, true), Action::noSpeech());
    EXPECT_EQ(machine.phase, Phase::failed);
    machine.release();  // only listening moves
    EXPECT_EQ(machine.phase, Phase::failed);
    EXPECT_TRUE(machine.begin("gen-2"));
}

TEST(RemoteVoiceInputStateMachine, FinalIsNormalisedAndTyped) {
    Machine machine = pressed();
    machine.release();
    // Runs of whitespace, here including U+2003, become one space and the ends are trimmed before
    // anything is typed.
    EXPECT_EQ(machine.resolveFinal("  hello \u2003  world\n", gen, true), Action::inject("hello world"));
    EXPECT_EQ(machine.phase, Phase::idle);
    EXPECT_EQ(machine.injectedText, "hello world");
    EXPECT_TRUE(machine.finalInjected);
    // Dropping the generation ends the run, so a second final finds nothing to act on and cannot
    // type again.
    EXPECT_EQ(machine.generation, std::nullopt);
    EXPECT_EQ(machine.resolveFinal("hello world again", gen, true), Action::none());  // not running
}

TEST(RemoteVoiceInputStateMachine, FinalThatCannotBeTypedIsHandedBack) {
    struct Case {
        const char* name;
        std::optional<std::string> current;
        bool canInject;
    };
    // Typing needs both a current generation equal to the one at the press and the ability to
    // inject. If either is missing, the cleaned text is returned with the action so that the words
    // are not lost.
    for (const Case& c : {Case{"another generation", "gen-2", true}, Case{"no generation now", std::nullopt, true},
                          Case{"no input possible", gen, false}}) {
        Machine machine = pressed();
        EXPECT_EQ(machine.resolveFinal(" two  words ", c.current, c.canInject), Action::connectionLost("two words"))
            << c.name;
        EXPECT_EQ(machine.phase, Phase::failed) << c.name;
        EXPECT_EQ(machine.generation, std::nullopt) << c.name;
    }
}

TEST(RemoteVoiceInputStateMachine, EmptyFinalAfterEarlierTypingEndsQuietly) {
    Machine typed = pressed();
    // Text typed earlier in the same press means there was speech, so an empty final ends in idle
    // and not as a failure.
    typed.injectedText = "hi";
    EXPECT_EQ(typed.resolveFinal(" \n", gen, true), Action::none());
    EXPECT_EQ(typed.phase, Phase::idle);
    EXPECT_TRUE(typed.finalInjected);
    EXPECT_EQ(typed.generation, std::nullopt);

    Machine silent = pressed();
    // The generation is wrong and injection is impossible here too, but with no words there is
    // nothing to hand back, so "no speech" wins.
    EXPECT_EQ(silent.resolveFinal("", "gen-2", false), Action::noSpeech());  // before the generation check
    EXPECT_EQ(silent.phase, Phase::failed);
    EXPECT_FALSE(silent.finalInjected);
}

TEST(RemoteVoiceInputStateMachine, FinalExtendsWhatThePressTyped) {
    Machine machine = pressed();
    machine.injectedText = "hello";
    // After cleaning, the final is "hello world". "hello" has been typed already, so just the
    // remainder is injected, with its leading space.
    EXPECT_EQ(machine.resolveFinal("hello  world", gen, true), Action::inject(" world"));
    EXPECT_EQ(machine.injectedText, "hello world");

    Machine same = pressed();
    same.injectedText = "hello";
    // Nothing remains to be typed, yet the final still counts as handled and the run ends.
    EXPECT_EQ(same.resolveFinal("hello", gen, true), Action::none());
    EXPECT_TRUE(same.finalInjected);
    EXPECT_EQ(same.phase, Phase::idle);

    Machine handled = pressed();
    // This flag alone blocks a final, even though the phase is still listening, and the machine is
    // left untouched.
    handled.finalInjected = true;
    const Machine before = handled;
    EXPECT_EQ(handled.resolveFinal("more", gen, true), Action::none());
    EXPECT_EQ(handled, before);

    Machine lost = pressed();
    lost.injectedText = "hello";
    // The whole text is handed back, not the remainder, and the record of what was typed stays
    // "hello" because nothing new was sent.
    EXPECT_EQ(lost.resolveFinal("hello world", "gen-2", true), Action::connectionLost("hello world"));
    EXPECT_EQ(lost.injectedText, "hello");
}

TEST(RemoteVoiceInputStateMachine, CancelAndPartialResults) {
    Machine machine = pressed();
    const Machine before = machine;
    // A partial result types nothing and changes no state, even with a matching generation and
    // injection possible.
    EXPECT_EQ(machine.resolvePartial("hello", gen, true), Action::none());
    EXPECT_EQ(machine, before);
    machine.cancel();
    EXPECT_EQ(machine, Machine{});
    // A final that arrives after the cancel is ignored, since the reset machine is idle.
    EXPECT_EQ(machine.resolveFinal("hello", gen, true), Action::none());
    EXPECT_EQ(machine, Machine{});
}

TEST(RemoteVoiceInputStateMachine, NormalisationSplitsAtEveryWhitespace) {
    // No-break and ideographic spaces split words just like CR LF and tabs do.
    EXPECT_EQ(Machine::normalized("\u00a0a\r\nb\u3000\u3000c\t"), "a b c");
    EXPECT_EQ(Machine::normalized(" \n "), "");
    // Only whitespace is normalised; a decomposed accent keeps its form.
    EXPECT_EQ(Machine::normalized("e\u0301"), "e\u0301");
}

TEST(RemoteVoiceAppendPolicy, DeltaAfterWhatWasTyped) {
    struct Case {
        const char* injected;
        const char* recognized;
        std::optional<std::string> delta;
    };
    // A remainder exists only if the recognised text starts with the typed text and goes on after
    // it. Equal, shorter or diverging texts give no value, not an empty string. The comparison
    // goes by whole characters: the two-person emoji is no prefix of the three-person one,
    // although its code points are.
    const Case cases[] = {
        {"hello", "hello world", " world"},
        {"hello", "hello", std::nullopt},
        {"hello", "help me", std::nullopt},
        {"", "", std::nullopt},
        {"", "hi", "hi"},
        {"hello world", "hello", std::nullopt},
        // Characters are compared by canonical equivalence: precomposed against decomposed.
        {"caf\u00e9", "cafe\u0301 au lait", " au lait"},
        {"cafe\u0301", "caf\u00e9!", "!"},
        // A combining sequence is one character: "e" is not a prefix of "e" + U+0301.
        {"cafe", "cafe\u0301", std::nullopt},
        {"\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469\u200D\U0001F467 x", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteVoiceAppendPolicy::appendDelta(c.injected, c.recognized), c.delta)
            << c.injected << " / " << c.recognized;
}

TEST(RemoteVoiceSendChrome, RevealedUntilTheSessionEnds) {
    RemoteVoiceSendChromeState chrome;
    EXPECT_FALSE(chrome.isVisible());
    chrome.noteMicPressBegan();
    chrome.noteVoiceReleased();
    chrome.noteDisplaySwitchBegan();
    chrome.noteDisplaySwitchEnded();
    chrome.noteKeyboardPresented();
    // By now a release and the end of a display switch have passed as well, and neither hides the
    // control.
    chrome.noteInteractionModeChanged();
    EXPECT_TRUE(chrome.isVisible());
    chrome.resetForSessionEnd();
    EXPECT_FALSE(chrome.isVisible());
    // Delivered text is enough by itself to show the control again after the reset.
    chrome.noteTextDelivered();
    EXPECT_TRUE(chrome.isVisible());

    // Both conditions have to hold; either one alone is refused.
    EXPECT_TRUE(RemoteVoiceSendChromePolicy::canSubmit(true, true));
    EXPECT_FALSE(RemoteVoiceSendChromePolicy::canSubmit(true, false));
    EXPECT_FALSE(RemoteVoiceSendChromePolicy::canSubmit(false, true));
}

}  // namespace
}  // namespace lumorra::protocol
