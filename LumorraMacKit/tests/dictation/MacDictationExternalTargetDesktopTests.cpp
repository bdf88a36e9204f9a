/*
 * Runs the external target against a real GTK window, reached through the live accessibility,
 * program, secure-input and permission services of a shared test desktop. The fixture puts the
 * window in front, focuses its entry and keeps that element, then each test resolves a target and
 * inserts into it. One test goes through the whole DictationCapability engine up to the revert;
 * the other calls the target directly and moves the focus between resolution and insertion. Two
 * kinds of time are at work: the desktop answers in its own time and is polled, while the delays
 * of the code under test run on a manual clock.
 */
#include "dictation/MacDictationExternalTarget.h"

#include "dictation/DictationCapability.h"
#include "dictation/MacDictationAX.h"
#include "dictation/MacDictationKeys.h"
#include "dictation/MacDictationPasteboard.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/input/XSecureInputProbe.h"
#include "LumorraPlatform/testing/clipboard/MemoryPasteboard.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/input/FixedKeyboardLayout.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"
#include "LumorraPlatform/testing/system/AccessibleTestDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using platform::AccessibilityElement;
using platform::AccessibilityRange;
using platform::AccessibilityStatus;
using Insertion = DictationCapability::Insertion;
using lumorra::testing::TestTask;

// One id names the same take in start, stop, resolveTarget and insert.
const std::string takeId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The GTK window of the shared accessible desktop in front, its entry focused, reached through the live
// accessibility, program, secure-input and trust services of that desktop. Only the clipboard and the key
// sink are doubles: a verified write must use neither.
class MacDictationExternalTargetDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip reason is looked at before any service is built, because those services need
        // the display of a working desktop.
        if (!desktop.skipReason.empty()) LUMORRA_MISSING_REAL_PART(desktop.skipReason);
        ASSERT_TRUE(desktop.freshWindow()) << desktop.skipReason;
        clock.attach(io);
        accessibility = std::make_unique<platform::SystemAccessibility>(desktop.display);
        // The program service wants shared ownership of the accessibility service, but the fixture
        // owns it. The empty deleter hands over a plain pointer, so accessibility has to outlive
        // running, which TearDown sees to.
        running = std::make_unique<platform::SystemRunningApplications>(
            desktop.display, std::shared_ptr<platform::Accessibility>(accessibility.get(), [](auto*) {}));
        secureInput = std::make_unique<platform::XSecureInputProbe>(desktop.display);
        // The lookup answers for DISPLAY alone, with the test desktop's display, so the
        // environment of the test process has no say in the trust check.
        permissions = std::make_unique<platform::SystemHostPermissions>([display = desktop.display](std::string_view name) {
            return name == "DISPLAY" ? std::optional<std::string>(display) : std::nullopt;
        });
        ax = std::make_unique<MacDictationAX>(*accessibility, *running, clock);
        // The clipboard and key sink are in-memory doubles, but the secure-input and program
        // checks before a paste are the live ones.
        pasteboard = MacDictationPasteboard::make(io.get_executor(), {board, *secureInput, *running, sink, keys}, clock);
        services = std::make_unique<MacDictationExternalTarget::Services>(MacDictationExternalTarget::Services{
            *running, *accessibility, *secureInput, *permissions, *ax, pasteboard, keys});

        // The order matters: the window has to be managed before its entry can take the focus, and
        // the focus has to be reported before the entry is captured. The last wait is for the
        // program service to name the window's process as the one in front, since a target
        // resolved earlier could belong to another program.
        ASSERT_TRUE(desktop.manageWindow());
        ASSERT_TRUE(focusOn("entry", "AXTextField"));
        const auto focused = ax->focusedElement();
        ASSERT_TRUE(focused.has_value());
        entry = *focused;
        ASSERT_TRUE(lumorra::testing::eventually(
            [&] { return running->frontmostApplication() && running->frontmostApplication()->pid == desktop.windowPid; },
            30s));
    }
    void TearDown() override {
        // Runs from the users down to what they use. The engine and the pasteboard go first, then
        // the queue is drained while the accessibility services still exist, so that work left on
        // io does not reach a destroyed one. Only the engine test makes a capability, hence the
        // null check.
        if (capability) capability->shutdown();
        capability.reset();
        services.reset();
        pasteboard.reset();
        clock.runUntilIdle();
        ax.reset();
        permissions.reset();
        secureInput.reset();
        running.reset();
        accessibility.reset();
    }

    // Moves the keyboard focus inside the window and waits until the accessibility service reports it.
    bool focusOn(const std::string& widget, const std::string& role) {
        // Asking for the focus is not enough, because the accessibility service may report it
        // later. The check compares roles and not elements, so the widgets a test moves between
        // must have different roles.
        return desktop.focus(widget) && lumorra::testing::eventually(
                                            [&] {
                                                const auto focused = ax->focusedElement();
                                                return focused && ax->string(*focused, "AXRole") == role;
                                            },
                                            30s);
    }
    // "é👍 old end" with "old" selected: UTF-16 units 4 to 7, characters 3 to 6.
    void prepareEntry() {
        // The text goes in before the selection, because the range refers to the new text. The
        // range is a location and a length, so {4, 3} covers units 4, 5 and 6.
        ASSERT_EQ(accessibility->setAttribute(entry, "AXValue", std::string("\u00E9\U0001F44D old end")),
                  AccessibilityStatus::success);
        ASSERT_EQ(accessibility->setAttribute(entry, "AXSelectedTextRange", AccessibilityRange{4, 3}),
                  AccessibilityStatus::success);
    }
    std::optional<std::string> entryText() const { return ax->string(entry, "AXValue"); }
    // Runs the insertion through the write's second look (due after a fraction of a second).
    TestTask<Insertion> insertInto(DictationCapability::ExternalTarget& target, const std::string& text) {
        // The callback says that the take is still current. The queue is drained before the clock
        // moves, so the insertion has reached its timed wait and the one-second step then brings
        // it due.
        TestTask<Insertion> task(io.get_executor(), target.insert(text, [] { return true; }));
        clock.runUntilIdle();
        clock.advance(1s);
        return task;
    }

    // One desktop serves the tests of this fixture, which is why SetUp asks it for a fresh window.
    lumorra::testing::AccessibleTestDesktop& desktop = lumorra::testing::AccessibleTestDesktop::shared();
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    lumorra::testing::MemoryPasteboard board;
    lumorra::testing::RecordingInputEventSink sink;
    lumorra::testing::FixedKeyboardLayout layout;
    MacDictationKeys keys{sink, layout};
    // Held by pointer because they can be built only once the desktop is known to work, and
    // because TearDown releases them in a chosen order.
    std::unique_ptr<platform::SystemAccessibility> accessibility;
    std::unique_ptr<platform::SystemRunningApplications> running;
    std::unique_ptr<platform::XSecureInputProbe> secureInput;
    std::unique_ptr<platform::SystemHostPermissions> permissions;
    std::unique_ptr<MacDictationAX> ax;
    std::shared_ptr<MacDictationPasteboard> pasteboard;
    std::unique_ptr<MacDictationExternalTarget::Services> services;
    std::shared_ptr<DictationCapability> capability;
    // The entry as captured in SetUp. prepareEntry and entryText keep using it while the focus is
    // elsewhere, so a test can read the text after moving away.
    AccessibilityElement entry;
};

// The engine's whole path over the live target: a take, its target, a verified write into the entry and,
// within the engine's revert window on its clock, the revert that puts back exactly what the write replaced.
TEST_F(MacDictationExternalTargetDesktopTest, TheEngineWritesTheEntryVerifiedAndRevertsItWithinItsWindow) {
    lumorra::testing::MemoryUserDefaults defaults;
    // Only resolve and now do real work here: the first reaches the live desktop and the second
    // gives the engine the manual clock, on which its revert window is measured. The microphone,
    // key and cue ports are stubs that succeed or do nothing, since no audio matters to this path.
    DictationCapability::Ports ports{
        .defaults = defaults,
        .permissions = [] { return DictationCapability::Permissions{"authorized", true}; },
        .requestMicrophone = []() -> core::asio::awaitable<bool> { co_return true; },
        .monitor = [](DictationCapability::InputHandler) { return std::function<void()>([] {}); },
        .prepare = [](DictationCapability::ChunkHandler) {},
        .start = [] {},
        .stop = [] {},
        .playStart = []() -> core::asio::awaitable<void> { co_return; },
        .cue = [](std::string_view) {},
        .armFn = [] {},
        .releaseFn = [] {},
        .resolve = [this] { return MacDictationExternalTarget::resolve(*services); },
        .now = [this] { return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count(); },
        // The take's length cap never comes due in this test.
        .schedule = [](double, std::function<void()>) { return std::function<void()>([] {}); },
    };
    capability = DictationCapability::make(std::move(ports), io.get_executor());
    capability->configure(NativeJSON::Object{{"enabled", true}}, NativeEvents{});
    TestTask<NativeJSON> started(io.get_executor(), capability->start(NativeJSON::Object{{"takeId", takeId}}, NativeEvents{}));
    clock.runUntilIdle();
    ASSERT_TRUE(started.succeeded()) << lumorra::testing::errorCode(started.error());
    // The take is stopped before its target is resolved, so the target is whatever has the focus
    // when the recording is over, with the entry already prepared.
    capability->stop(NativeJSON::Object{{"takeId", takeId}});

    prepareEntry();
    const auto resolved = capability->resolveTarget(NativeJSON::Object{{"takeId", takeId}});
    // The test window's program belongs to none of the known kinds.
    EXPECT_EQ(*resolved.find("category")->stringValue(), "other");
    const std::string targetId = *resolved.find("targetId")->stringValue();

    TestTask<NativeJSON> inserted(io.get_executor(),
                                  capability->insert(NativeJSON::Object{
                                      {"takeId", takeId}, {"targetId", targetId}, {"text", "new words"}}));
    // Draining the queue lets the write happen and its second look be scheduled; the second then
    // makes that look due.
    clock.runUntilIdle();
    clock.advance(1s);
    ASSERT_TRUE(inserted.succeeded()) << lumorra::testing::errorCode(inserted.error());
    EXPECT_EQ(inserted.value().find("canRevert")->boolValue(), true);
    EXPECT_EQ(inserted.value().find("canLearn")->boolValue(), true);
    // The three selected characters are replaced and the text on both sides stays, which shows
    // that the UTF-16 selection was honoured after the two-unit emoji.
    EXPECT_EQ(entryText(), "\u00E9\U0001F44D new words end");
    EXPECT_TRUE(sink.posted().empty()) << "a verified write neither pastes nor types";
    EXPECT_FALSE(board.string(platform::PasteboardType::string).has_value());

    clock.advance(2s);  // three seconds after the insertion, inside the four-second window
    const std::string receiptId = *inserted.value().find("receiptId")->stringValue();
    TestTask<NativeJSON> reverted(io.get_executor(),
                                  capability->revert(NativeJSON::Object{{"receiptId", receiptId}, {"original", "old"}}));
    clock.runUntilIdle();
    ASSERT_TRUE(reverted.succeeded()) << lumorra::testing::errorCode(reverted.error());
    // The whole object is compared, so an extra field in the answer would fail too.
    EXPECT_EQ(reverted.value(), NativeJSON(NativeJSON::Object{{"reverted", true}}));
    EXPECT_EQ(entryText(), "\u00E9\U0001F44D old end");
}

// The element captured at resolution is the target: a focus move away refuses the write, a move back to the
// same entry (a fresh look-up over the bus) is still the target.
TEST_F(MacDictationExternalTargetDesktopTest, TheCapturedEntryStaysTheTargetOnlyWhileItHasTheFocus) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> moves;  // widget, its role
        bool inserted;
    };
    const Case cases[] = {
        {"to the button", {{"button", "AXButton"}}, false},
        {"to the button and back", {{"button", "AXButton"}, {"entry", "AXTextField"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left the focus on the button, so each one starts by bringing it
        // back and restoring the text.
        ASSERT_TRUE(focusOn("entry", "AXTextField"));
        prepareEntry();
        auto target = MacDictationExternalTarget::resolve(*services);
        // The moves happen after resolution, so the target was captured while the entry had the
        // focus.
        for (const auto& [widget, role] : c.moves) ASSERT_TRUE(focusOn(widget, role));
        const auto before = entryText();
        auto insertion = insertInto(target, "new words");
        ASSERT_TRUE(insertion.done());
        EXPECT_TRUE(sink.posted().empty());
        if (!c.inserted) {
            // A refusal must carry the code for a changed target and leave the entry as it was.
            // The text to compare with is read after the moves, so that only the insertion could
            // alter it.
            EXPECT_EQ(lumorra::testing::errorCode(insertion.error()), "dictation_targetChanged");
            EXPECT_EQ(entryText(), before);
            continue;
        }
        ASSERT_TRUE(insertion.succeeded()) << lumorra::testing::errorCode(insertion.error());
        EXPECT_TRUE(insertion.value().canRevert);
        EXPECT_TRUE(insertion.value().canLearn);
        // Only the presence of the words is checked, not their place, because a focus round trip
        // may change the entry's selection.
        EXPECT_NE(entryText().value_or("").find("new words"), std::string::npos) << entryText().value_or("");
    }
}

}  // namespace
}  // namespace lumorra::mackit
