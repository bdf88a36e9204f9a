/*
 * Checks the external target's decisions over fakes: which element it captures, when it refuses,
 * which route the text takes, and what can be reverted or learned afterwards. A test resolves a
 * target from the program in front and its focused field, may change the world, then inserts and
 * looks at the field's text and at the posted input events. Direct writes go through the fake
 * accessibility tree, while pastes and typing end in a recording sink. Moving the manual clock
 * brings the second look at a write, and the delays of a paste, due.
 */
#include "dictation/MacDictationExternalTarget.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/clipboard/MemoryPasteboard.h"
#include "LumorraPlatform/testing/input/FixedKeyboardLayout.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"
#include "LumorraPlatform/testing/input/ScriptedSecureInputProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using platform::AccessibilityElement;
using platform::AccessibilityRange;
using Behaviour = lumorra::testing::FakeAccessibility::SelectedTextWrite;
using Insertion = DictationCapability::Insertion;
using lumorra::testing::TestTask;

constexpr std::int32_t notesPid = 42;

platform::RunningApplicationInfo program(std::int32_t pid, std::optional<std::string> bundlePath = std::nullopt) {
    platform::RunningApplicationInfo info;
    info.pid = pid;
    info.bundleURL = std::move(bundlePath);
    return info;
}

// The program in front, with the identifier and bundle folder a test gives it.
class ProgramInFront final : public platform::RunningApplications {
public:
    // Only the notes program has an identifier. Another pid in front, such as 7, is a program with
    // neither identifier nor bundle path.
    std::optional<std::string> bundleIdentifier(std::int64_t pid) const override {
        return pid == notesPid ? bundleId : std::nullopt;
    }
    std::vector<platform::RunningApplicationInfo> runningApplications() const override { return {}; }
    std::optional<platform::RunningApplicationInfo> frontmostApplication() const override {
        if (!front) return std::nullopt;
        return program(*front, *front == notesPid ? bundlePath : std::nullopt);
    }
    std::unique_ptr<Observation> observeActivation(
        std::function<void(const platform::RunningApplicationInfo&)>) const override {
        return nullptr;
    }

    std::optional<std::int32_t> front = notesPid;
    std::optional<std::string> bundleId;
    std::optional<std::string> bundlePath;
};

// One program in front with one focused text field; trusted, no secure input, an empty clipboard.
class MacDictationExternalTargetTest : public ::testing::Test {
protected:
    // Two views of the program in front have to agree at the start: front, which the target reads,
    // and pasteApplications, which the paste reads. Program 7 is in the second list so that a test
    // can activate it there alone.
    MacDictationExternalTargetTest() {
        clock.attach(io);
        useProgram("com.example.notes");
        pasteApplications.setApplications({program(notesPid), program(7)});
        pasteApplications.activate(notesPid);
        application = fake.addApplication(notesPid, "Notes");
        field = addField(Behaviour::replaces);
        focus(field);
    }
    // Lets pending timers, such as a clipboard restore after a paste, come due and finish while
    // the members they use still exist.
    ~MacDictationExternalTargetTest() override {
        clock.advance(5s);
        clock.runUntilIdle();
    }

    // "é👍" before the caret: its UTF-16 location is 3, its character position 2.
    AccessibilityElement addField(Behaviour behaviour) {
        // Inserted text lands between the emoji and " I", so "words" gives "é👍words I". Code that
        // mixed up UTF-16 units and characters would put it elsewhere. The settable selection is
        // what a later revert needs.
        const auto added = fake.add(application, "AXTextField",
                                    {{"AXValue", std::string("\u00E9\U0001F44D I")},
                                     {"AXSelectedTextRange", AccessibilityRange{3, 0}}});
        fake.textField(added, behaviour);
        fake.setSettable(added, "AXSelectedTextRange", true);
        return added;
    }
    void focus(const AccessibilityElement& element) { fake.set(application, "AXFocusedUIElement", element); }
    void useProgram(std::optional<std::string> bundleId, std::optional<std::string> bundlePath = std::nullopt) {
        // Also puts the notes program back in front, which undoes a case that had moved it to
        // another program or to none.
        front.front = notesPid;
        front.bundleId = std::move(bundleId);
        front.bundlePath = std::move(bundlePath);
    }
    DictationCapability::ExternalTarget resolve() { return MacDictationExternalTarget::resolve(services); }
    TestTask<Insertion> insert(DictationCapability::ExternalTarget& target, const std::string& text) {
        // The callback reads current at the time it is asked, so a test can make the take stale
        // after resolution. The clock is not moved here, so an insertion that waits for its second
        // look comes back unfinished.
        TestTask<Insertion> task(io.get_executor(), target.insert(text, [this] { return current; }));
        clock.runUntilIdle();
        return task;
    }
    // Runs the insertion to its end, through any paste and its restore.
    TestTask<Insertion> inserted(const std::string& text) {
        auto target = resolve();
        auto task = insert(target, text);
        clock.advance(2s);
        clock.runUntilIdle();
        return task;
    }
    std::string value(const AccessibilityElement& element) {
        // Expects a string value; with any other type held, std::get throws and the test fails.
        return std::get<std::string>(fake.copyAttribute(element, "AXValue"));
    }
    // Since the last `forgetEvents`.
    bool pasted() const { return has<platform::KeyInputEvent>(); }
    // Key events stand for a paste shortcut and unicode events for typed text, which is how the
    // tests tell the two routes apart.
    bool typed() const { return has<platform::UnicodeInputEvent>(); }
    template <class Event>
    bool has() const {
        const auto posted = sink.posted();
        // The sink keeps every event it was given, so the search starts at the count noted by
        // forgetEvents and ignores events of earlier cases.
        for (std::size_t i = eventsSeen; i < posted.size(); ++i) {
            if (std::holds_alternative<Event>(posted[i].event.body)) return true;
        }
        return false;
    }
    void forgetEvents() { eventsSeen = sink.posted().size(); }
    bool revert(const Insertion& insertion, const std::string& original) {
        TestTask<bool> task(io.get_executor(), insertion.revert(original));
        clock.runUntilIdle();
        return task.value();
    }

    // Declared first and so destroyed last: the pasteboard takes its executor and the clock is
    // attached to it.
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    lumorra::testing::FakeAccessibility fake;
    ProgramInFront front;
    lumorra::testing::ScriptedSecureInputProbe secureInput;
    lumorra::testing::FixedHostPermissions permissions{{.screenRecording = false, .accessibility = true}};
    lumorra::testing::MemoryPasteboard board;
    lumorra::testing::RecordingInputEventSink sink;
    lumorra::testing::FixedKeyboardLayout layout;
    MacDictationKeys keys{sink, layout};
    MacDictationAX ax{fake, front, clock};
    // The paste looks at the program in front through its own list, so a test can make the two disagree.
    lumorra::testing::FixedRunningApplications pasteApplications;
    std::shared_ptr<MacDictationPasteboard> pasteboard =
        MacDictationPasteboard::make(io.get_executor(), {board, secureInput, pasteApplications, sink, keys}, clock);
    MacDictationExternalTarget::Services services{front, fake, secureInput, permissions, ax, pasteboard, keys};
    AccessibilityElement application;
    AccessibilityElement field;
    // What the insertion is told when it asks whether its take is still the current one.
    bool current = true;
    std::size_t eventsSeen = 0;
};

TEST_F(MacDictationExternalTargetTest, ResolutionClassifiesTheProgramInFront) {
    EXPECT_EQ(resolve().category, "other");
    useProgram("com.jetbrains.goland");
    EXPECT_EQ(resolve().category, "code");
    useProgram("com.apple.Terminal");
    EXPECT_EQ(resolve().category, "terminal");
    useProgram(std::nullopt);
    EXPECT_EQ(resolve().category, "other");
    // A program without an identifier still resolves, to other, but with no program at all there
    // is nothing to capture, so resolution itself throws.
    front.front = std::nullopt;
    try {
        resolve();
        ADD_FAILURE() << "resolved with no program in front";
    } catch (const NativeFailure& failure) {
        EXPECT_EQ(failure.code(), "dictation_targetChanged");
    }
}

TEST_F(MacDictationExternalTargetTest, RefusalsInTheirOrderWriteNothing) {
    struct Case {
        std::string name;
        std::function<void()> before;  // between resolution and insertion
        std::string code;
        std::string bundleId = "com.example.notes";
    };
    // The second row shows that trust is checked even for a program whose text would be pasted:
    // the terminal route does not get round it. The last row throws a plain exception from inside
    // a read, which comes out as dictation_insert_failed instead of escaping with its own text.
    const std::vector<Case> cases{
        {"untrusted", [this] { permissions.set({.screenRecording = false, .accessibility = false}); },
         "dictation_accessibility"},
        {"untrusted, though a terminal would be pasted into",
         [this] { permissions.set({.screenRecording = false, .accessibility = false}); }, "dictation_accessibility",
         "com.apple.Terminal"},
        {"secure input", [this] { secureInput.enabled = true; }, "dictation_secureInput"},
        {"another program in front", [this] { front.front = 7; }, "dictation_targetChanged"},
        {"no program in front", [this] { front.front = std::nullopt; }, "dictation_targetChanged"},
        {"no focus now", [this] { focus(AccessibilityElement()); }, "dictation_targetChanged"},
        {"another field focused", [this] { focus(addField(Behaviour::replaces)); }, "dictation_targetChanged"},
        {"the take moved on", [this] { current = false; }, "dictation_take_stale"},
        {"a building block throws",
         [this] {
             fake.beforeRead = [this](std::int64_t node, std::string_view attribute) {
                 // The hook is limited to the selection read of this one field, so other reads go
                 // through and the failure falls in the middle of the insertion.
                 if (node == lumorra::testing::FakeAccessibility::nodeOf(field) && attribute == "AXSelectedTextRange") {
                     throw std::runtime_error("lost connection");
                 }
             };
         },
         "dictation_insert_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useProgram(c.bundleId);
        // A new field for each case keeps the text and focus of one from leaking into the next.
        // The case that focuses another field does not store it in field, so the check below still
        // reads the original.
        field = addField(Behaviour::replaces);
        focus(field);
        auto target = resolve();
        c.before();
        auto task = insert(target, "words");
        // The clock has not moved since insert, so the refusal arrives without waiting for any
        // timer.
        EXPECT_EQ(lumorra::testing::errorCode(task.error()), c.code);
        EXPECT_EQ(value(field), "\u00E9\U0001F44D I");
        EXPECT_FALSE(pasted() || typed());
        // These switches outlive a case, unlike the field and the program in front, which are set
        // anew at the top of the loop.
        fake.beforeRead = nullptr;
        secureInput.enabled = false;
        current = true;
        permissions.set({.screenRecording = false, .accessibility = true});
    }
}

TEST_F(MacDictationExternalTargetTest, TheTargetIsTheFieldFocusedAtResolution) {
    // With nothing focused, resolution still succeeds but captures no element. A field that gains
    // the focus later is not adopted as the target, so the insertion is refused.
    focus(AccessibilityElement());
    auto unfocused = resolve();
    focus(field);
    EXPECT_EQ(lumorra::testing::errorCode(insert(unfocused, "words").error()), "dictation_targetChanged");

    // Focus that left and came back still finds the same field.
    auto target = resolve();
    focus(addField(Behaviour::replaces));
    focus(field);
    auto task = insert(target, "words");
    clock.advance(1s);
    clock.runUntilIdle();
    ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
    EXPECT_EQ(value(field), "\u00E9\U0001F44Dwords I");
}

TEST_F(MacDictationExternalTargetTest, APasteRefusedByTheClipboardKeepsItsCode) {
    useProgram("com.apple.Terminal");
    // The target's own check still sees the notes program in front, so the insertion gets as far
    // as the paste. There the other list shows program 7, the paste refuses, and its code comes
    // through unchanged, not as the general insert failure.
    pasteApplications.activate(7);
    auto task = inserted("words");
    EXPECT_EQ(lumorra::testing::errorCode(task.error()), "dictation_targetChanged");
    EXPECT_FALSE(pasted());
}

TEST_F(MacDictationExternalTargetTest, RoutesAndTheirFlags) {
    lumorra::testing::TemporaryHome home;
    const auto electronApp = home.path() / "Chat.app";
    // A program counts as Electron when its bundle holds this folder, so an empty directory at
    // that path is enough. home has to live until the loop is done.
    std::filesystem::create_directories(electronApp / MacDictationExternalTarget::electronFramework);
    struct Case {
        std::string name;
        std::optional<std::string> bundleId;
        std::optional<std::string> bundlePath;
        Behaviour behaviour;
        std::string text;
        bool written, pasted, typed, canRevert;
    };
    // With a verified write the text stands in the field and can be reverted and learned from.
    // Text that turned up elsewhere is neither written again nor revertible, as a second try could
    // insert it twice. An ignored write falls back to a paste, or to typing for Excel, whose route
    // uses keys. Two lines in an Electron program skip the write and are pasted at once.
    const std::vector<Case> cases{
        {"verified write", "com.example.notes", std::nullopt, Behaviour::replaces, "two\nlines", true, false, false, true},
        {"Electron, two lines", "com.example.chat", electronApp.string(), Behaviour::replaces, "two\nlines", false, true,
         false, false},
        {"Electron, one line", "com.example.chat", electronApp.string(), Behaviour::replaces, "one line", true, false,
         false, true},
        {"terminal", "com.apple.Terminal", std::nullopt, Behaviour::replaces, "ls", false, true, false, false},
        {"shown elsewhere", "com.example.notes", std::nullopt, Behaviour::elsewhere, "words", false, false, false, false},
        {"ignored, pasted", "com.example.notes", std::nullopt, Behaviour::ignored, "words", false, true, false, false},
        {"ignored, typed", "com.microsoft.Excel", std::nullopt, Behaviour::ignored, "words", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useProgram(c.bundleId, c.bundlePath);
        field = addField(c.behaviour);
        focus(field);
        // Marks the events of earlier cases as seen, so pasted and typed speak for this case
        // alone.
        forgetEvents();
        auto task = inserted(c.text);
        ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
        EXPECT_EQ(task.value().canRevert, c.canRevert);
        // Learning and reverting go together: both need the exact place of the text, which only a
        // verified write gives.
        EXPECT_EQ(task.value().canLearn, c.canRevert);
        EXPECT_EQ(value(field) == "\u00E9\U0001F44D" + c.text + " I", c.written);
        EXPECT_EQ(pasted(), c.pasted);
        EXPECT_EQ(typed(), c.typed);
    }
}

TEST_F(MacDictationExternalTargetTest, AFocusMoveDuringTheSecondLookDropsTheOutcome) {
    field = addField(Behaviour::elsewhere);
    focus(field);
    auto target = resolve();
    auto task = insert(target, "words");
    // The write did not show up as expected, so the insertion is still waiting for its second
    // look. The focus moves within that wait, and the 200 ms step brings the look due.
    ASSERT_FALSE(task.done());
    focus(addField(Behaviour::replaces));
    clock.advance(200ms);
    clock.runUntilIdle();
    EXPECT_EQ(lumorra::testing::errorCode(task.error()), "dictation_targetChanged");
    EXPECT_NE(value(field).find("words"), std::string::npos);  // the text stays where it went
    EXPECT_FALSE(pasted());
}

TEST_F(MacDictationExternalTargetTest, RevertReplacesExactlyTheInsertedRangeWhileNothingChanged) {
    auto task = inserted("Kubernetis");
    ASSERT_TRUE(task.succeeded());
    const Insertion insertion = task.value();
    EXPECT_EQ(value(field), "\u00E9\U0001F44DKubernetis I");
    // The revert takes the text to put back from its caller, so any string can replace the
    // inserted range; the rest of the field stays.
    EXPECT_TRUE(revert(insertion, "Kubernetes"));
    EXPECT_EQ(value(field), "\u00E9\U0001F44DKubernetes I");

    field = addField(Behaviour::replaces);
    focus(field);
    auto second = inserted("words");
    // The inserted words are untouched, but the field's text has changed around them. That is
    // enough to refuse, and the user's typing is kept.
    fake.set(field, "AXValue", std::string("\u00E9\U0001F44Dwords I typed"));
    EXPECT_FALSE(revert(second.value(), "other"));
    EXPECT_EQ(value(field), "\u00E9\U0001F44Dwords I typed");

    field = addField(Behaviour::replaces);
    focus(field);
    auto third = inserted("words");
    // Secure input turned on after the insertion blocks the revert, although the field has not
    // changed.
    secureInput.enabled = true;
    EXPECT_FALSE(revert(third.value(), "other"));
    EXPECT_EQ(value(field), "\u00E9\U0001F44Dwords I");
    secureInput.enabled = false;

    // Without a settable selection nothing is replaced.
    field = addField(Behaviour::replaces);
    fake.setSettable(field, "AXSelectedTextRange", false);
    focus(field);
    // The insertion itself still works, as it writes at the selection that is already there. The
    // revert would first have to select the inserted range, so it answers false.
    auto fourth = inserted("words");
    EXPECT_FALSE(revert(fourth.value(), "other"));
    EXPECT_EQ(value(field), "\u00E9\U0001F44Dwords I");
}

TEST_F(MacDictationExternalTargetTest, LearnReadsTheUsersCorrection) {
    auto task = inserted("I use Kubernetis daily");
    ASSERT_TRUE(task.succeeded());
    const Insertion insertion = task.value();
    EXPECT_EQ(insertion.learn(), std::nullopt);  // nothing corrected yet
    fake.set(field, "AXValue", std::string("\u00E9\U0001F44DI use Kubernetes daily I"));
    // Reading a correction changes nothing in the field, so neither lost trust nor secure input
    // stops it. A focus on another field does, as the last check shows.
    permissions.set({.screenRecording = false, .accessibility = false});
    secureInput.enabled = true;
    EXPECT_EQ(insertion.learn(), "Kubernetes");
    focus(addField(Behaviour::replaces));
    EXPECT_EQ(insertion.learn(), std::nullopt);
}

// A paste gives no confirmed range, so the returned insertion answers false and no value here
// instead of throwing, and callers may ask without looking at the flags first.
TEST_F(MacDictationExternalTargetTest, APastedInsertionNeitherRevertsNorLearns) {
    useProgram("com.apple.Terminal");
    auto task = inserted("words");
    ASSERT_TRUE(task.succeeded());
    EXPECT_FALSE(revert(task.value(), "other"));
    EXPECT_EQ(task.value().learn(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::mackit
