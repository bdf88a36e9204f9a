/*
 * Runs the accessibility writer against a fake field and checks which of four outcomes it reports:
 * verified, unchanged, uncertain or not written. A write reads the value and selection, sets the
 * selected text, then looks at the value again, and once more 120 ms later if the first look did
 * not confirm it. The fixture makes one active application with a focused text field, and records
 * the time of each value read so that the tests can check the looks.
 */
#include "dictation/MacDictationAX.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

platform::RunningApplicationInfo program(std::int32_t pid) {
    platform::RunningApplicationInfo info;
    info.pid = pid;
    return info;
}

using namespace std::chrono_literals;
using platform::AccessibilityElement;
using platform::AccessibilityRange;
using platform::AccessibilityStatus;
using Behaviour = lumorra::testing::FakeAccessibility::SelectedTextWrite;
using lumorra::testing::TestTask;

// "é👍": one unit and a surrogate pair.
const std::string dictated = "\u00E9\U0001F44D";

class MacDictationAXTest : public ::testing::Test {
protected:
    MacDictationAXTest() {
        clock.attach(io);
        applications.setApplications({program(42)});
        applications.activate(42);
        application = fake.addApplication(42, "Notes");
        field = fake.add(application, "AXTextField", originalField());
        fake.set(application, "AXFocusedUIElement", field);
        // The hook compares with field when a read happens, not when it is installed. Tests that
        // put a new element in field therefore have its reads recorded without setting the hook
        // again.
        fake.beforeRead = [this](std::int64_t node, std::string_view attribute) {
            if (node == lumorra::testing::FakeAccessibility::nodeOf(field) && attribute == "AXValue") {
                valueReads.push_back(clock.uptime());
            }
        };
    }
    // Lets waits that are still pending finish while the fakes and the writer they use exist.
    ~MacDictationAXTest() override { clock.runUntilIdle(); }

    // A leading emoji makes the selection start count UTF-16 units, not characters: "world" is at 9.
    static lumorra::testing::FakeAccessibility::Attributes originalField() {
        // Two units for the emoji, one for the space, five for "hello" and one for the next space
        // make 9; counted in characters the start would be 8. The length 5 covers "world".
        return {{"AXValue", std::string("\U0001F600 hello world")}, {"AXSelectedTextRange", AccessibilityRange{9, 5}}};
    }

    TestTask<MacDictationAX::WriteOutcome> write(const std::string& text) {
        return TestTask<MacDictationAX::WriteOutcome>(io.get_executor(), ax.write(text, field));
    }

    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    lumorra::testing::FakeAccessibility fake;
    lumorra::testing::FixedRunningApplications applications;
    // Declared after the three objects it is built from, so they are constructed before it and
    // destroyed after it.
    MacDictationAX ax{fake, applications, clock};
    AccessibilityElement application;
    AccessibilityElement field;
    std::vector<core::UptimePoint> valueReads;
};

TEST_F(MacDictationAXTest, WriteOutcomesOfTheFieldBehaviours) {
    struct Case {
        std::string name;
        Behaviour behaviour;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"accepts", Behaviour::replaces, "verified"},
        {"ignores", Behaviour::ignored, "unchanged"},
        {"elsewhere", Behaviour::elsewhere, "uncertain"},
        {"unreadable", Behaviour::unreadable, "uncertain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new field for each case, so that text or behaviour left by the previous case cannot
        // affect the outcome.
        field = fake.add(application, "AXTextField", originalField());
        fake.textField(field, c.behaviour);
        valueReads.clear();

        auto task = write(dictated);
        clock.runUntilIdle();
        // A confirmed write finishes without the clock moving: one read before the set and one
        // look after it, which gives the two value reads checked below.
        if (c.outcome == "verified") {
            ASSERT_TRUE(task.done());
            const auto& outcome = task.value();
            ASSERT_TRUE(std::holds_alternative<MacDictationAX::Verified>(outcome));
            const auto& written = std::get<MacDictationAX::Verified>(outcome).field;
            EXPECT_EQ(written.element, field);
            EXPECT_EQ(written.valueBefore, "\U0001F600 hello world");
            EXPECT_EQ(written.valueAfter, "\U0001F600 hello " + dictated);
            // The range covers the inserted text, not the five units it replaced: one unit for the
            // accented letter and two for the emoji make 3.
            EXPECT_EQ(written.range, (AccessibilityRange{9, 3}));
            EXPECT_EQ(valueReads.size(), 2U);
            continue;
        }
        EXPECT_FALSE(task.done());
        // Stopping at 119 ms and then adding 1 ms pins the wait to exactly 120 ms for the
        // unchanged and uncertain outcomes alike.
        clock.advance(119ms);
        EXPECT_FALSE(task.done());
        clock.advance(1ms);
        ASSERT_TRUE(task.done());
        const auto& outcome = task.value();
        if (c.outcome == "unchanged") {
            EXPECT_TRUE(std::holds_alternative<MacDictationAX::Unchanged>(outcome));
            // The value before and the two looks, the second 0.12 s after the first.
            ASSERT_EQ(valueReads.size(), 3U);
            EXPECT_EQ(valueReads[2] - valueReads[1], 120ms);
        } else {
            EXPECT_TRUE(std::holds_alternative<MacDictationAX::Uncertain>(outcome));
        }
    }
}

TEST_F(MacDictationAXTest, NothingIsWrittenWhenTheFieldCannotTakeIt) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    // The lambdas capture by reference and are built once, so each one acts on the element that
    // field holds when the loop calls it. They run after textField has made the field writable, so
    // each takes away a single condition.
    const std::vector<Case> cases{
        {"not a text role", [&] { fake.set(field, "AXRole", std::string("AXButton")); }},
        {"selected text not settable", [&] { fake.setSettable(field, "AXSelectedText", false); }},
        {"no value", [&] { fake.fail(field, "AXValue", AccessibilityStatus::noValue); }},
        {"value not text", [&] { fake.set(field, "AXValue", platform::AccessibilityNumber{{std::int64_t{3}}}); }},
        {"no selection", [&] { fake.fail(field, "AXSelectedTextRange", AccessibilityStatus::noValue); }},
        {"selection not a range", [&] { fake.set(field, "AXSelectedTextRange", std::string("9")); }},
        {"set refused", [&] { fake.refuse(field, AccessibilityStatus::cannotComplete); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lumorra::testing::FakeAccessibility::Attributes attributes{
            {"AXValue", std::string("abc")}, {"AXSelectedTextRange", AccessibilityRange{1, 0}}};
        field = fake.add(application, "AXTextField", attributes);
        fake.textField(field, Behaviour::replaces);
        c.arrange();

        auto task = write(dictated);
        clock.runUntilIdle();
        ASSERT_TRUE(task.done());
        EXPECT_TRUE(std::holds_alternative<MacDictationAX::NotWritten>(task.value()));
        // The answer must come without the delayed second look, so no timer may be left on the
        // clock.
        EXPECT_EQ(clock.pendingWaits(), 0U);
    }
}

TEST_F(MacDictationAXTest, AValueThatCatchesUpIsVerifiedOnTheSecondLookAndCancellingOnlyShortensTheWait) {
    fake.textField(field, Behaviour::ignored);
    auto late = write(dictated);
    clock.runUntilIdle();
    // The first look has already found the old text. The value changes 60 ms into the wait, and
    // the other 60 ms bring the second look at 120 ms, which finds the dictated text in place.
    clock.advance(60ms);
    fake.set(field, "AXValue", "\U0001F600 hello " + dictated);
    clock.advance(60ms);
    ASSERT_TRUE(late.done());
    EXPECT_TRUE(std::holds_alternative<MacDictationAX::Verified>(late.value()));

    fake.set(field, "AXValue", std::string("\U0001F600 hello world"));
    auto cancelled = write(dictated);
    clock.runUntilIdle();
    // The clock is not advanced here, so the write can finish only because the cancel cuts the
    // wait short. It still reports a normal outcome, since the text may already have been set by
    // then.
    cancelled.cancel();
    clock.runUntilIdle();
    ASSERT_TRUE(cancelled.done());
    EXPECT_TRUE(std::holds_alternative<MacDictationAX::Unchanged>(cancelled.value()));
}

TEST_F(MacDictationAXTest, ReadersAnswerNothingOnErrorsAndOtherTypes) {
    ASSERT_EQ(ax.focusedElement(), field);
    EXPECT_EQ(ax.string(field, "AXValue"), "\U0001F600 hello world");
    // The attribute exists but holds a range, so it reads as nothing, just like the missing one
    // below.
    EXPECT_EQ(ax.string(field, "AXSelectedTextRange"), std::nullopt);
    EXPECT_EQ(ax.selectedRange(field), (AccessibilityRange{9, 5}));
    EXPECT_EQ(ax.string(field, "AXMissing"), std::nullopt);
    EXPECT_FALSE(ax.isEditableText(field));  // selected text not settable yet
    fake.textField(field, Behaviour::replaces);
    EXPECT_TRUE(ax.isEditableText(field));

    // The application is still active, but its focus attribute now holds text where an element is
    // needed, so there is no focused element.
    fake.set(application, "AXFocusedUIElement", std::string("field"));
    EXPECT_EQ(ax.focusedElement(), std::nullopt);
    applications.setApplications({});
    EXPECT_EQ(ax.focusedElement(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::mackit
