#include "ring/MacRingInputTarget.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/input/ScriptedListenTap.h"
#include "LumorraPlatform/testing/input/ScriptedSecureInputProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
using Behaviour = lumorra::testing::FakeAccessibility::SelectedTextWrite;
using lumorra::testing::TestTask;

platform::RunningApplicationInfo program(std::int32_t pid) {
    platform::RunningApplicationInfo info;
    info.pid = pid;
    return info;
}

// "é👍 " takes four UTF-16 units, so the selected "hello" starts at 4.
const std::string original = "\u00E9\U0001F44D hello world";
const AccessibilityRange selected{4, 5};

// A desktop of doubles: program 42 in front with a text field focused in its window, program 77 beside it.
struct Desk {
    Desk() {
        clock.attach(io);
        applications.setApplications({program(42), program(77)});
        applications.activate(42);
        application = fake.addApplication(42, "Notes");
        window = fake.add(application, "AXWindow", {{"AXTitle", std::string("Draft")}});
        field = fake.add(window, "AXTextField",
                         {{"AXValue", original}, {"AXSelectedTextRange", selected}, {"AXWindow", window}});
        fake.textField(field, Behaviour::replaces);
        fake.set(application, "AXFocusedUIElement", field);
        other = fake.addApplication(77, "Terminal");
    }
    ~Desk() {
        ports = {};
        target.reset();
        clock.runUntilIdle();
    }

    MacRingInputTarget::Services services() { return {fake, applications, secureInput, tap}; }

    std::optional<std::string> captureCode() {
        try {
            target = MacRingInputTarget::capture(services(), io.get_executor(), clock);
            ports = target->ports();
        } catch (const NativeFailure& failure) {
            return failure.code();
        }
        return std::nullopt;
    }

    TestTask<std::string> write(const std::string& text, std::function<bool()> stillCurrent = [] { return true; }) {
        return TestTask<std::string>(io.get_executor(), ports.insert(text, std::move(stillCurrent)));
    }

    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    lumorra::testing::FakeAccessibility fake;
    lumorra::testing::FixedRunningApplications applications;
    lumorra::testing::ScriptedSecureInputProbe secureInput;
    lumorra::testing::ScriptedListenTap tap;
    AccessibilityElement application;
    AccessibilityElement window;
    AccessibilityElement field;
    AccessibilityElement other;
    std::shared_ptr<MacRingInputTarget> target;
    RingInputCapability::Target ports;
};

std::string codeOr(const std::optional<std::string>& code) { return code.value_or("captured"); }

TEST(MacRingInputTargetTest, CaptureRefusals) {
    struct Case {
        std::string name;
        std::function<void(Desk&)> arrange;
        std::optional<std::string> code;
    };
    const std::vector<Case> cases{
        {"untrusted", [](Desk& t) { t.fake.trusted = false; }, "ring_accessibility"},
        {"secure input", [](Desk& t) { t.secureInput.enabled = true; }, "ring_target_changed"},
        {"password field",
         [](Desk& t) { t.fake.set(t.field, "AXSubrole", std::string("AXSecureTextField")); },
         "ring_target_changed"},
        {"no program in front", [](Desk& t) { t.applications.activate(5); }, "ring_target_changed"},
        {"not editable", [](Desk& t) { t.fake.setSettable(t.field, "AXSelectedText", false); },
         "ring_target_changed"},
        {"no window", [](Desk& t) { t.fake.set(t.field, "AXWindow", std::string("Draft")); },
         "ring_target_changed"},
        {"field of another pid",
         [](Desk& t) {
             const auto foreign = t.fake.add(t.other, "AXWindow");
             const auto entry = t.fake.add(foreign, "AXTextField", {{"AXValue", std::string("x")},
                                                                      {"AXSelectedTextRange", AccessibilityRange{0, 0}},
                                                                      {"AXWindow", foreign}});
             t.fake.textField(entry, Behaviour::replaces);
             t.fake.set(t.application, "AXFocusedUIElement", entry);
         },
         "ring_target_changed"},
        {"window of another pid",
         [](Desk& t) { t.fake.set(t.field, "AXWindow", t.fake.add(t.other, "AXWindow")); },
         "ring_target_changed"},
        {"value of 2,000,001 bytes",
         [](Desk& t) { t.fake.set(t.field, "AXValue", std::string(2000001, 'a')); },
         "ring_target_changed"},
        {"value of 2,000,000 bytes",
         [](Desk& t) { t.fake.set(t.field, "AXValue", std::string(2000000, 'a')); }, std::nullopt},
        {"selection past the end",
         [](Desk& t) { t.fake.set(t.field, "AXSelectedTextRange", AccessibilityRange{14, 2}); },
         "ring_target_changed"},
        {"selection to the end", [](Desk& t) {
             t.fake.set(t.field, "AXSelectedTextRange", AccessibilityRange{10, 5});
         }, std::nullopt},
        {"negative selection",
         [](Desk& t) { t.fake.set(t.field, "AXSelectedTextRange", AccessibilityRange{-1, 1}); },
         "ring_target_changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        c.arrange(d);
        EXPECT_EQ(codeOr(d.captureCode()), codeOr(c.code));
        if (!c.code) {
            EXPECT_TRUE(d.ports.current());
        }
        EXPECT_EQ(d.applications.observers(), c.code ? 0u : 1u);
        EXPECT_EQ(d.tap.starts() - d.tap.stops(), c.code ? 0 : 1);
    }
}

TEST(MacRingInputTargetTest, WhatEndsTheTarget) {
    struct Case {
        std::string name;
        std::function<void(Desk&)> happen;
        bool ends;
    };
    const auto polled = [](std::function<void(Desk&)> change, std::function<void(Desk&)> undo = {}) {
        return [change, undo](Desk& t) {
            change(t);
            t.clock.advance(MacRingInputTarget::pollInterval);
            if (undo) undo(t);
        };
    };
    const std::vector<Case> cases{
        {"a click", [](Desk& t) { t.tap.emit(1); }, true},
        {"a right click", [](Desk& t) { t.tap.emit(3); }, true},
        {"a key typed", [](Desk& t) { t.tap.emit(10); }, true},
        {"the tap turned off", [](Desk& t) { t.tap.emit(platform::ListenTap::disabledByTimeout); }, false},
        {"another program activated", [](Desk& t) { t.applications.activate(77); }, true},
        {"a tick with nothing changed", polled([](Desk&) {}), false},
        {"a changed value, even restored",
         polled([](Desk& t) { t.fake.set(t.field, "AXValue", std::string("edited")); },
                [](Desk& t) { t.fake.set(t.field, "AXValue", original); }),
         true},
        {"a moved selection",
         polled([](Desk& t) { t.fake.set(t.field, "AXSelectedTextRange", AccessibilityRange{0, 0}); }), true},
        {"the focus elsewhere", polled([](Desk& t) {
             t.fake.set(t.application, "AXFocusedUIElement", t.fake.add(t.window, "AXTextField"));
         }),
         true},
        {"a retitled window", polled([](Desk& t) { t.fake.set(t.window, "AXTitle", std::string("Other")); }), true},
        {"a document opened", polled([](Desk& t) { t.fake.set(t.window, "AXDocument", std::string("file:///a")); }),
         true},
        {"secure input", polled([](Desk& t) { t.secureInput.enabled = true; }, [](Desk& t) { t.secureInput.enabled = false; }),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        ASSERT_EQ(d.captureCode(), std::nullopt);
        EXPECT_EQ(d.tap.lastMask(), 1034u);
        c.happen(d);
        d.clock.runUntilIdle();
        EXPECT_EQ(d.ports.current(), !c.ends);
        EXPECT_EQ(d.target->invalidated(), c.ends);
    }
}

TEST(MacRingInputTargetTest, TapTurnedOffIsTurnedOnAgain) {
    Desk d;
    ASSERT_EQ(d.captureCode(), std::nullopt);
    d.tap.emit(platform::ListenTap::disabledByUserInput);
    d.clock.runUntilIdle();
    EXPECT_EQ(d.tap.enables(), 1);
}

TEST(MacRingInputTargetTest, CloseStopsWatching) {
    Desk d;
    ASSERT_EQ(d.captureCode(), std::nullopt);
    d.ports.close();
    EXPECT_FALSE(d.ports.current());
    EXPECT_EQ(d.tap.stops(), 1);
    EXPECT_EQ(d.applications.observers(), 0u);
    d.clock.runUntilIdle();
    EXPECT_EQ(d.clock.pendingWaits(), 0u);
}

TEST(MacRingInputTargetTest, WriteOutcomes) {
    // "ok" replaces "hello" after "é👍 ", whose four UTF-16 units put the selection at 4.
    const std::string expected = "\u00E9\U0001F44D ok world";
    struct Case {
        std::string name;
        std::function<void(Desk&)> arrange;
        std::string outcome;
        std::string valueAfter;
    };
    const std::vector<Case> cases{
        {"accepted", [](Desk&) {}, "inserted", expected},
        {"shown late within the second look",
         [expected](Desk& t) {
             t.fake.textField(t.field, Behaviour::ignored);
             const auto start = t.clock.uptime();
             t.fake.beforeRead = [&t, start, expected](std::int64_t node, std::string_view attribute) {
                 if (node == lumorra::testing::FakeAccessibility::nodeOf(t.field) && attribute == "AXValue" &&
                     t.clock.uptime() >= start + MacRingInputTarget::reverifyDelay) {
                     t.fake.beforeRead = nullptr;
                     t.fake.set(t.field, "AXValue", expected);
                 }
             };
         },
         "inserted", expected},
        {"write failed, old value kept", [](Desk& t) { t.fake.refuse(t.field, AccessibilityStatus::failure); },
         "unchanged", original},
        {"write accepted, old value kept", [](Desk& t) { t.fake.textField(t.field, Behaviour::ignored); }, "uncertain",
         original},
        {"another value", [](Desk& t) { t.fake.textField(t.field, Behaviour::elsewhere); }, "uncertain",
         original + " ok"},
        {"focus moved during the write",
         [](Desk& t) {
             t.fake.textField(t.field, Behaviour::ignored);
             const auto start = t.clock.uptime();
             t.fake.beforeRead = [&t, start](std::int64_t node, std::string_view attribute) {
                 if (node == lumorra::testing::FakeAccessibility::nodeOf(t.application) &&
                     attribute == "AXFocusedUIElement" && t.clock.uptime() >= start + MacRingInputTarget::reverifyDelay) {
                     t.fake.beforeRead = nullptr;
                     t.fake.set(t.application, "AXFocusedUIElement", t.window);
                 }
             };
         },
         "uncertain", original},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        ASSERT_EQ(d.captureCode(), std::nullopt);
        c.arrange(d);
        auto task = d.write("ok");
        d.clock.runUntilIdle();
        d.clock.advance(MacRingInputTarget::reverifyDelay);
        ASSERT_TRUE(task.done());
        EXPECT_EQ(task.value(), c.outcome);
        EXPECT_EQ(std::get<std::string>(d.fake.copyAttribute(d.field, "AXValue")), c.valueAfter);
    }
}

TEST(MacRingInputTargetTest, AWrittenTargetStaysCurrentBySameTargetAlone) {
    Desk d;
    ASSERT_EQ(d.captureCode(), std::nullopt);
    auto task = d.write("ok");
    d.clock.runUntilIdle();
    ASSERT_EQ(task.value(), "inserted");
    d.clock.advance(MacRingInputTarget::pollInterval * 3);
    EXPECT_TRUE(d.ports.current());
    d.tap.emit(1);
    d.clock.runUntilIdle();
    EXPECT_FALSE(d.ports.current());
}

TEST(MacRingInputTargetTest, NoWriteWhenTheLeaseOrFieldIsGone) {
    struct Case {
        std::string name;
        bool leaseStands;
        std::function<void(Desk&)> change;
    };
    const std::vector<Case> cases{
        {"lease gone", false, [](Desk&) {}},
        {"field edited", true, [](Desk& t) { t.fake.set(t.field, "AXValue", std::string("edited")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        ASSERT_EQ(d.captureCode(), std::nullopt);
        c.change(d);
        auto task = d.write("ok", [stands = c.leaseStands] { return stands; });
        d.clock.runUntilIdle();
        ASSERT_TRUE(task.done());
        EXPECT_EQ(task.value(), "unchanged");
        const auto value = std::get<std::string>(d.fake.copyAttribute(d.field, "AXValue"));
        EXPECT_EQ(value.find("ok"), std::string::npos);
    }
}

}  // namespace
}  // namespace lumorra::mackit
