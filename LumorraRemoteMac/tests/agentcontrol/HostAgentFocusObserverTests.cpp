#include "LumorraRemoteMac/agentcontrol/HostAgentFocusObserver.h"

#include "LumorraRemoteMac/agent/HostAgentObservationSignals.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lumorra::host {
namespace {

using platform::AccessibilityElement;
using platform::RunningApplicationInfo;

constexpr std::int32_t kTerminal = 100;
constexpr std::int32_t kITerm = 200;
constexpr std::int32_t kEditor = 300;

RunningApplicationInfo program(std::int32_t pid, std::optional<std::string> bundleIdentifier = std::nullopt) {
    RunningApplicationInfo application;
    application.pid = pid;
    application.bundleIdentifier = std::move(bundleIdentifier);
    return application;
}

// Two listed terminals and an unlisted program, with the terminals' accessibility trees; the main
// context is polled by the test, as the platform's notices arrive on it.
class HostAgentFocusObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        applications->setApplications({program(kTerminal, "com.apple.Terminal"),
                                       program(kITerm, "com.googlecode.iterm2"), program(kEditor, "/usr/bin/gedit")});
        terminal = ax->addApplication(kTerminal, "Terminal");
        terminalWindow = ax->add(terminal, "AXWindow");
        iterm = ax->addApplication(kITerm, "iTerm2");
    }

    std::shared_ptr<HostAgentFocusObserver> make(bool withAccessibility = true) {
        HostAgentFocusObserver::Platform platform{main.get_executor(), applications, nullptr};
        if (withAccessibility) platform.accessibility = [this] { return ax; };
        return std::make_shared<HostAgentFocusObserver>(signals, std::move(platform));
    }
    void activate(std::int32_t pid) {
        applications->activate(pid);
        main.poll();
    }
    void notify(const AccessibilityElement& element, const std::string& notification) {
        ax->notify(element, notification);
        main.poll();
    }
    std::uint64_t revision() const { return signals->revision(); }
    // How many times a focus registration was built: each sets the application's time-out first.
    std::size_t registrations() const { return ax->timeouts().size(); }

    core::asio::io_context main;
    boost::asio::executor_work_guard<core::asio::io_context::executor_type> work{main.get_executor()};
    std::shared_ptr<HostAgentObservationSignals> signals =
        HostAgentObservationSignals::create(main.get_executor(), core::defaultClock());
    std::shared_ptr<testing::FixedRunningApplications> applications =
        std::make_shared<testing::FixedRunningApplications>();
    std::shared_ptr<testing::FakeAccessibility> ax = std::make_shared<testing::FakeAccessibility>();
    AccessibilityElement terminal;
    AccessibilityElement terminalWindow;
    AccessibilityElement iterm;
};

TEST_F(HostAgentFocusObserverTest, AnUnlistedProgramInFrontIsWatchedForActivationsOnly) {
    applications->activate(kEditor);
    const auto observer = make();
    observer->start();
    EXPECT_EQ(revision(), 1u);  // the look at what is in front
    EXPECT_EQ(ax->observers(), 0u);
    EXPECT_EQ(ax->calls(), 0u);  // the service is not even asked for trust

    activate(kTerminal);
    activate(kEditor);
    EXPECT_EQ(revision(), 3u);
    EXPECT_EQ(ax->observers(), 0u);  // the terminal's registration went with it
    observer->stop();
}

TEST_F(HostAgentFocusObserverTest, TheRegistrationFollowsTheListedProgramInFront) {
    applications->activate(kTerminal);
    const auto observer = make();
    observer->start();
    observer->start();  // once
    EXPECT_EQ(revision(), 1u);
    EXPECT_EQ(applications->observers(), 1u);
    ASSERT_EQ(ax->observers(), 2u);
    EXPECT_EQ(ax->timeouts(), (std::vector<std::pair<std::int64_t, double>>{
                                  {testing::FakeAccessibility::nodeOf(terminal), 0.05}}));

    // Focus changes inside the terminal, on its window or below: bumps without an activation.
    notify(terminalWindow, "AXFocusedWindowChanged");
    notify(terminalWindow, "AXFocusedUIElementChanged");
    notify(terminalWindow, "AXTitleChanged");  // not registered
    EXPECT_EQ(revision(), 3u);

    // Another listed program of another process: rebuilt for it; the old one's notices are gone.
    activate(kITerm);
    EXPECT_EQ(revision(), 4u);
    EXPECT_EQ(registrations(), 2u);
    EXPECT_EQ(ax->observers(), 2u);
    notify(terminalWindow, "AXFocusedWindowChanged");
    EXPECT_EQ(revision(), 4u);
    notify(iterm, "AXFocusedUIElementChanged");
    EXPECT_EQ(revision(), 5u);

    // The same process told again: a bump, the registration stays.
    activate(kITerm);
    EXPECT_EQ(revision(), 6u);
    EXPECT_EQ(registrations(), 2u);
    EXPECT_EQ(ax->observers(), 2u);

    // No program in front: dropped.
    applications->setApplications({});
    observer->observeForegroundApplication();
    EXPECT_EQ(revision(), 7u);
    EXPECT_EQ(ax->observers(), 0u);
    observer->stop();
}

// Where the focus inside a listed program cannot be watched, its activations still count.
TEST_F(HostAgentFocusObserverTest, WithoutAWatchableFocusOnlyActivationsBump) {
    struct Case {
        const char* name;
        bool trusted;
        bool service;
        std::optional<std::string> identifier;
        bool inTree;
    };
    const Case cases[] = {
        {"untrusted", false, true, "com.apple.Terminal", true},
        {"no accessibility service", true, false, "com.apple.Terminal", true},
        {"registration refused", true, true, "com.apple.Terminal", false},
        {"no bundle identifier", true, true, std::nullopt, true},
        {"identifier of another case", true, true, "com.apple.terminal", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signals = HostAgentObservationSignals::create(main.get_executor(), core::defaultClock());
        ax = std::make_shared<testing::FakeAccessibility>();
        ax->trusted = c.trusted;
        const std::int32_t pid = c.inTree ? kTerminal : 999;
        const auto element = ax->addApplication(kTerminal, "Terminal");
        applications->setApplications({program(pid, c.identifier), program(kEditor)});
        applications->activate(pid);
        const auto observer = make(c.service);
        observer->start();
        EXPECT_EQ(ax->observers(), 0u);
        notify(element, "AXFocusedWindowChanged");
        EXPECT_EQ(revision(), 1u);
        activate(kEditor);
        activate(pid);
        EXPECT_EQ(revision(), 3u);
        observer->stop();
    }
}

TEST_F(HostAgentFocusObserverTest, AfterStopNothingBumpsAndStartDoesNothing) {
    applications->activate(kTerminal);
    const auto observer = make();
    observer->start();
    // Notices already on their way when it stops are not counted either.
    ax->notify(terminalWindow, "AXFocusedWindowChanged");
    applications->activate(kITerm);
    observer->stop();
    main.poll();
    EXPECT_EQ(revision(), 1u);
    EXPECT_EQ(applications->observers(), 0u);
    EXPECT_EQ(ax->observers(), 0u);

    observer->start();
    activate(kTerminal);
    notify(terminalWindow, "AXFocusedWindowChanged");
    EXPECT_EQ(revision(), 1u);
    EXPECT_EQ(applications->observers(), 0u);
    EXPECT_EQ(ax->observers(), 0u);
}

TEST_F(HostAgentFocusObserverTest, DroppingTheObserverEndsItsRegistrations) {
    applications->activate(kTerminal);
    auto observer = make();
    observer->start();
    ax->notify(terminalWindow, "AXFocusedWindowChanged");
    observer.reset();
    main.poll();
    EXPECT_EQ(revision(), 1u);
    EXPECT_EQ(applications->observers(), 0u);
    EXPECT_EQ(ax->observers(), 0u);
}

}  // namespace
}  // namespace lumorra::host
