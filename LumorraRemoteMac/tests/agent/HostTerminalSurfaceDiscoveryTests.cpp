#include "LumorraRemoteMac/agent/HostTerminalSurfaceDiscovery.h"

#include "LumorraRemoteMac/automation/GhosttyAutomationAdmission.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/app/SystemAppleEvents.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FakeAppleScriptRunner.h"
#include "LumorraPlatform/testing/app/FakeGhostty.h"
#include "LumorraPlatform/testing/app/FakeProcessTable.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Discovery = HostTerminalSurfaceDiscovery;
using Surface = Discovery::TerminalSurface;
using Admission = GhosttyAutomationAdmission;
using platform::appleEventCode;
using platform::AccessibilityPoint;
using platform::AccessibilitySize;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HostTerminalSurfaceDiscoveryTest : public ::testing::Test {
protected:
    HostTerminalSurfaceDiscoveryTest() {
        clock.setWall(core::WallPoint(std::chrono::seconds(1'800'000'000)));
        for (const std::int32_t pid : {kGhostty, kOtherGhostty}) {
            processes.processes[pid].record = platform::ProcessRecord{pid, 1, pid, std::nullopt, 0, 1'700'000'000, 5};
        }
    }

    Discovery discovery(platform::AppleEvents& events) {
        return Discovery({events, scripts, accessibility, processes, clock, runtime.blocking(),
                          Admission::observationDirectory(paths)});
    }

    template <class T>
    T run(core::asio::awaitable<T> op) {
        lumorra::testing::TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        return task.done() ? std::move(task.value()) : T{};
    }

    std::optional<Surface> ghostty(std::int32_t pid, bool readWorkingDirectory = false) {
        auto discoverer = discovery(ghosttyFake);
        return run(discoverer.ghosttySurface({pid}, pid, 0.04, true, true, readWorkingDirectory));
    }

    fs::path stateFile(std::int32_t pid) const {
        return Admission::observationDirectory(paths) / Admission::identity(pid, processes)->fileName();
    }

    // Every test has Ghostty processes of its own: the tty cache lives as long as the process.
    static inline std::int32_t nextPid = 20'000;
    const std::int32_t kGhostty = nextPid += 2;
    const std::int32_t kOtherGhostty = kGhostty + 1;

    lumorra::testing::TemporaryHome home;
    platform::PlatformPaths paths{home.path(), home.sharedRoot(), home.temporaryRoot()};
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    lumorra::testing::FakeGhostty ghosttyFake;
    lumorra::testing::FakeAppleScriptRunner scripts;
    lumorra::testing::FakeAccessibility accessibility;
    lumorra::testing::FakeProcessTable processes;
};

TEST_F(HostTerminalSurfaceDiscoveryTest, GhosttyAnswersItsFocusedTerminal) {
    const auto surface = ghostty(kGhostty, true);
    EXPECT_EQ(surface, (Surface{*ghosttyFake.id, "/dev/ttys004", "/Users/me/project"}));
    ASSERT_EQ(ghosttyFake.sent.size(), 3u);
    const std::vector<platform::AppleEventCode> idChain{appleEventCode("GFWn"), appleEventCode("GWsT"),
                                                        appleEventCode("GTfT"), appleEventCode("ID  ")};
    EXPECT_EQ(ghosttyFake.sent[0].chain, idChain);
    EXPECT_EQ(ghosttyFake.sent[1].chain.back(), appleEventCode("Gtty"));
    EXPECT_EQ(ghosttyFake.sent[2].chain.back(), appleEventCode("Gwdr"));
    for (const auto& sent : ghosttyFake.sent) {
        EXPECT_EQ(sent.pid, kGhostty);
        EXPECT_EQ(sent.sendOptions, 135187);
        EXPECT_DOUBLE_EQ(sent.timeoutSeconds, 0.25);
    }
    EXPECT_EQ(nlohmann::json::parse(contents(stateFile(kGhostty))).value("attempts", -1), 0);

    // Through the application's bundle: no working directory.
    auto discoverer = discovery(ghosttyFake);
    EXPECT_EQ(run(discoverer.terminalSurface(std::string(Admission::ghosttyBundleIdentifier), kGhostty)),
              (Surface{*ghosttyFake.id, "/dev/ttys004", std::nullopt}));
}

TEST_F(HostTerminalSurfaceDiscoveryTest, ARefusedEventLeavesTheAdmissionAsItWas) {
    ASSERT_TRUE(ghostty(kGhostty));
    const fs::path file = stateFile(kGhostty);
    const struct ::timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const std::string before = contents(file);

    for (auto& errors : {&ghosttyFake.sendErrors, &ghosttyFake.replyErrors}) {
        ghosttyFake.sendErrors.clear();
        ghosttyFake.replyErrors.clear();
        (*errors)[appleEventCode("ID  ")] = -1743;
        ghosttyFake.sent.clear();
        EXPECT_FALSE(ghostty(kGhostty));
        EXPECT_EQ(ghosttyFake.sent.size(), 1u);
        EXPECT_EQ(contents(file), before);
        struct ::stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, 1'600'000'000);
    }
}

TEST_F(HostTerminalSurfaceDiscoveryTest, ATimedOutEventStopsTheCallAndLeavesDoubt) {
    for (const bool asReply : {false, true}) {
        const std::int32_t pid = asReply ? kOtherGhostty : kGhostty;
        ghosttyFake.sendErrors.clear();
        ghosttyFake.replyErrors.clear();
        (asReply ? ghosttyFake.replyErrors : ghosttyFake.sendErrors)[appleEventCode("ID  ")] = -1712;
        ghosttyFake.sent.clear();
        EXPECT_FALSE(ghostty(pid, true));
        EXPECT_EQ(ghosttyFake.sent.size(), 1u) << "no query after the time-out";
        EXPECT_EQ(nlohmann::json::parse(contents(stateFile(pid))).value("attempts", -1), 1);
    }
    // In back-off nothing is sent at all.
    ghosttyFake.sent.clear();
    EXPECT_FALSE(ghostty(kGhostty));
    EXPECT_TRUE(ghosttyFake.sent.empty());
}

TEST_F(HostTerminalSurfaceDiscoveryTest, ATtyAnswerThatIsNoDeviceIsNotAskedForAMinute) {
    ghosttyFake.tty = "not a tty";
    const auto askedForTty = [this] {
        for (const auto& sent : ghosttyFake.sent)
            if (sent.chain.back() == appleEventCode("Gtty")) return true;
        return false;
    };
    EXPECT_EQ(ghostty(kGhostty), (Surface{*ghosttyFake.id, std::nullopt, std::nullopt}));
    EXPECT_TRUE(askedForTty());

    ghosttyFake.sent.clear();
    clock.advance(59s);
    EXPECT_EQ(ghostty(kGhostty), (Surface{*ghosttyFake.id, std::nullopt, std::nullopt}));
    EXPECT_EQ(ghosttyFake.sent.size(), 1u);
    EXPECT_FALSE(askedForTty());

    ghosttyFake.sent.clear();
    EXPECT_TRUE(ghostty(kOtherGhostty));
    EXPECT_TRUE(askedForTty()) << "another Ghostty is asked at once";

    // The cache now holds the other process; the first is asked again.
    ghosttyFake.sent.clear();
    ghosttyFake.tty = "/dev/ttys009";
    EXPECT_EQ(ghostty(kGhostty)->tty, "/dev/ttys009");
}

TEST_F(HostTerminalSurfaceDiscoveryTest, GhosttyFailuresGiveNoSurface) {
    // No such process.
    EXPECT_FALSE(ghostty(kGhostty + 100));
    EXPECT_FALSE(ghostty(0));
    EXPECT_TRUE(ghosttyFake.sent.empty());

    // An id that is empty or too long.
    for (const std::string& id : {std::string(), std::string(257, 'a')}) {
        ghosttyFake.id = id;
        EXPECT_FALSE(ghostty(kGhostty));
    }
    ghosttyFake.id = std::string(256, 'a');
    EXPECT_TRUE(ghostty(kGhostty));

    // A specifier that cannot be formed: nothing sent, the claims given back.
    ghosttyFake.unformable.insert(appleEventCode("GTfT"));
    ghosttyFake.sent.clear();
    const std::string before = contents(stateFile(kGhostty));
    EXPECT_FALSE(ghostty(kGhostty));
    EXPECT_TRUE(ghosttyFake.sent.empty());
    EXPECT_EQ(contents(stateFile(kGhostty)), before);
}

TEST_F(HostTerminalSurfaceDiscoveryTest, TerminalAndItermAreAskedByScriptOnlyWithPermission) {
    ghosttyFake.permissions[std::string(Discovery::terminalBundleIdentifier)] = 0;
    ghosttyFake.permissions[std::string(Discovery::itermBundleIdentifier)] = 0;
    auto discoverer = discovery(ghosttyFake);
    const auto ask = [&](std::string_view bundle) { return run(discoverer.terminalSurface(std::string(bundle), 77)); };

    scripts.answer = std::optional<std::string>("/dev/ttys002");
    EXPECT_EQ(ask(Discovery::terminalBundleIdentifier), (Surface{"/dev/ttys002", "/dev/ttys002", std::nullopt}));
    ASSERT_EQ(scripts.sources.size(), 1u);
    EXPECT_EQ(scripts.sources[0],
              "with timeout of 1 seconds\ntell application id \"com.apple.Terminal\"\n"
              "return tty of selected tab of front window\nend tell\nend timeout");

    scripts.answer = std::optional<std::string>("abc");
    EXPECT_EQ(ask(Discovery::itermBundleIdentifier), (Surface{"abc", std::nullopt, std::nullopt}));
    EXPECT_NE(scripts.sources.back().find("return tty of current session of current window"), std::string::npos);

    using Answer = decltype(scripts.answer);
    for (const Answer& answer : {Answer(std::optional<std::string>("")),
                                 Answer(std::optional<std::string>(std::string(257, 'x'))),
                                 Answer(std::optional<std::string>()),
                                 Answer(platform::AppleScriptError{-2741, "syntax"})}) {
        scripts.answer = answer;
        EXPECT_FALSE(ask(Discovery::terminalBundleIdentifier));
    }

    // Without permission nothing runs; another application is not asked at all.
    ghosttyFake.permissions[std::string(Discovery::itermBundleIdentifier)] = -1744;
    scripts.sources.clear();
    scripts.answer = std::optional<std::string>("/dev/ttys002");
    EXPECT_FALSE(ask(Discovery::itermBundleIdentifier));
    const auto checks = ghosttyFake.permissionChecks.size();
    EXPECT_FALSE(ask("org.example.editor"));
    EXPECT_TRUE(scripts.sources.empty());
    EXPECT_EQ(ghosttyFake.permissionChecks.size(), checks);
    EXPECT_TRUE(ghosttyFake.sent.empty());
}

TEST_F(HostTerminalSurfaceDiscoveryTest, TheFocusedPaneIsALargeEnoughTextArea) {
    const auto application = accessibility.addApplication(90, "Ghostty");
    struct Case {
        std::string role;
        double width;
        double height;
        bool found;
    };
    for (const auto& c : {Case{"AXTextArea", 600, 400, true}, Case{"AXTextArea", 100, 80, true},
                          Case{"AXTextArea", 99, 500, false}, Case{"AXTextArea", 500, 79, false},
                          Case{"AXTextField", 600, 400, false}}) {
        const auto pane = accessibility.add(application, c.role,
                                            {{"AXPosition", AccessibilityPoint{10, 20}},
                                             {"AXSize", AccessibilitySize{c.width, c.height}}});
        accessibility.set(application, "AXFocusedUIElement", pane);
        auto discoverer = discovery(ghosttyFake);
        const auto frame = discoverer.focusedPane(90);
        EXPECT_EQ(frame.has_value(), c.found) << c.role << " " << c.width << "x" << c.height;
        if (c.found) {
            EXPECT_EQ(*frame, (HostRect{10, 20, c.width, c.height}));
        }
    }
    for (const auto& [node, seconds] : accessibility.timeouts()) EXPECT_DOUBLE_EQ(seconds, 0.04) << node;
    auto discoverer = discovery(ghosttyFake);
    EXPECT_FALSE(discoverer.focusedPane(91));
}

TEST_F(HostTerminalSurfaceDiscoveryTest, TheFocusedWindowIsComparedWithTheDisplay) {
    const auto application = accessibility.addApplication(90, "Ghostty");
    const auto window = accessibility.add(application, "AXWindow",
                                          {{"AXPosition", AccessibilityPoint{100, 100}},
                                           {"AXSize", AccessibilitySize{800, 600}}});
    accessibility.set(application, "AXFocusedWindow", window);
    auto discoverer = discovery(ghosttyFake);
    EXPECT_TRUE(discoverer.focusedWindow(90, HostRect{0, 0, 1920, 1080}));
    EXPECT_FALSE(discoverer.focusedWindow(90, HostRect{1920, 0, 1920, 1080}));
    EXPECT_FALSE(discoverer.focusedWindow(90, HostRect{900, 0, 100, 100})) << "a shared edge is no overlap";
    for (const auto& [node, seconds] : accessibility.timeouts()) EXPECT_DOUBLE_EQ(seconds, 0.15) << node;

    accessibility.fail(window, "AXSize", platform::AccessibilityStatus::cannotComplete);
    EXPECT_FALSE(discoverer.focusedWindow(90, HostRect{0, 0, 1920, 1080}));

    accessibility.trusted = false;
    const auto calls = accessibility.calls();
    EXPECT_FALSE(discoverer.focusedWindow(90, HostRect{0, 0, 1920, 1080}));
    EXPECT_EQ(accessibility.calls(), calls + 1) << "only the trust is asked";
}

TEST_F(HostTerminalSurfaceDiscoveryTest, ThisSystemsEventServiceDeliversNothing) {
    platform::SystemAppleEvents events;
    ASSERT_TRUE(ghostty(kGhostty));  // a state file to compare with
    const std::string before = contents(stateFile(kGhostty));
    auto discoverer = discovery(events);
    EXPECT_FALSE(run(discoverer.ghosttySurface({kGhostty}, kGhostty, 0.04, true, true, true)));
    EXPECT_FALSE(run(discoverer.terminalSurface(std::string(Discovery::terminalBundleIdentifier), 77)));
    EXPECT_EQ(contents(stateFile(kGhostty)), before);
    EXPECT_TRUE(scripts.sources.empty());
}

}  // namespace
}  // namespace lumorra::host
