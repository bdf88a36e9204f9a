#include "LumorraRemoteMac/agent/HostLumorraSessionResolver.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumorra::host {
namespace {

using platform::AccessibilityElement;
using protocol::RemoteAgentContext;
using protocol::RemoteAgentEngine;
using Identity = protocol::RemoteLumorraSessionIdentity;
using Resolver = HostLumorraSessionResolver;

constexpr std::int32_t kPid = 77;

class HostLumorraSessionResolverTest : public ::testing::Test {
protected:
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    lumorra::testing::FakeAccessibility accessibility;
    lumorra::testing::FixedRunningApplications apps{{{kPid, std::string(Resolver::bundleIdentifier)}}};
    lumorra::testing::ScriptedWindowServer windows;
    Resolver resolver{{accessibility, apps, windows, clock, runtime.main(), runtime.blocking()}};
    AccessibilityElement application;
    AccessibilityElement window;
    int currentChecks = 0;  // of the last read
    std::function<void(int)> onCheck;  // runs at each staleness check, with its turn

    void SetUp() override {
        windows.displays[1] = {{1920, 1080}, {0, 0, 1920, 1080}};
        windows.displays[2] = {{1920, 1080}, {1920, 0, 1920, 1080}};
        platform::RunningApplicationInfo info;
        info.pid = kPid;
        info.bundleIdentifier = std::string(Resolver::bundleIdentifier);
        apps.setApplications({info});
        apps.activate(kPid);
        application = accessibility.addApplication(kPid, "Lumorra");
        window = addWindow({100, 100});
        accessibility.set(application, "AXFocusedWindow", window);
    }

    AccessibilityElement addWindow(platform::AccessibilityPoint at) {
        return accessibility.add(application, "AXWindow",
                                 {{"AXPosition", at}, {"AXSize", platform::AccessibilitySize{800, 600}}});
    }

    static std::string identity(std::string device = "dev", std::string session = "nc-session-1") {
        return *Identity{std::move(device), std::move(session)}.windowIdentifier();
    }

    // A chain of elements below the window; the last, `depth` levels down, carries the DOM id.
    void chainWithIdentityAt(std::size_t depth) {
        AccessibilityElement parent = window;
        for (std::size_t level = 1; level <= depth; ++level) {
            platform::AccessibilityValue dom = platform::AccessibilityStatus::noValue;
            if (level == depth) dom = identity();
            parent = accessibility.add(parent, "AXGroup", {{"AXDOMIdentifier", dom}});
        }
    }

    static RemoteAgentContext context(std::string surface = "app-77", std::string display = "1") {
        return {.engine = RemoteAgentEngine::computer, .sourceDeviceId = "dev", .displayId = std::move(display),
                .surfaceId = std::move(surface), .observationSequence = 4};
    }

    std::optional<RemoteAgentContext> read(RemoteAgentContext asked) {
        currentChecks = 0;
        auto isCurrent = [this]() -> core::asio::awaitable<bool> {
            const int turn = currentChecks++;
            if (onCheck) onCheck(turn);
            co_return true;
        };
        lumorra::testing::TestTask<std::optional<RemoteAgentContext>> task{runtime.main(),
                                                                          resolver.read(std::move(asked), isCurrent)};
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        return task.value();
    }

    static RemoteAgentContext found(std::string session = "nc-session-1") {
        return {.engine = RemoteAgentEngine::computer, .sourceDeviceId = "dev", .displayId = "1",
                .surfaceId = "app-77", .sessionId = std::move(session)};
    }
};

TEST_F(HostLumorraSessionResolverTest, TheWindowIdentifierNamesTheSession) {
    accessibility.set(window, "AXIdentifier", identity());
    EXPECT_EQ(read(context()), found());
    EXPECT_EQ(currentChecks, 3);

    // Published for another controller: refused.
    accessibility.set(window, "AXIdentifier", identity("other-device"));
    EXPECT_EQ(read(context()), std::nullopt);
    accessibility.set(window, "AXIdentifier", std::string(Identity::prefix) + "e30=");  // "{}"
    EXPECT_EQ(read(context()), std::nullopt);
}

TEST_F(HostLumorraSessionResolverTest, OtherEnginesAndSurfacesMakeNoAccessibilityCall) {
    accessibility.set(window, "AXIdentifier", identity());
    auto codex = context();
    codex.engine = RemoteAgentEngine::codex;
    const auto before = accessibility.calls();
    for (const auto& asked : {codex, context("terminal-app-77"), context("/dev/ttys001"), context("app-0")}) {
        EXPECT_EQ(read(asked), std::nullopt) << asked.surfaceId;
    }
    EXPECT_EQ(accessibility.calls(), before);
    EXPECT_EQ(currentChecks, 0);
}

TEST_F(HostLumorraSessionResolverTest, TheTreeSearchIsBoundedInDepthAndBreadth) {
    chainWithIdentityAt(5);
    EXPECT_EQ(read(context()), found());

    const struct {
        std::size_t depth;
        bool found;
    } cases[] = {{12, true}, {13, false}};
    for (const auto& c : cases) {
        SetUp();  // a fresh window in front
        chainWithIdentityAt(c.depth);
        EXPECT_EQ(read(context()).has_value(), c.found) << c.depth;
    }
}

TEST_F(HostLumorraSessionResolverTest, OnlyTheFirst256ElementsAreSearched) {
    // The window, four groups of 64 children each: the queue fills at the 59th child of the fourth
    // group, the 256th element searched.
    const auto wide = [this](int identityAt) {
        SetUp();
        std::vector<AccessibilityElement> parents;
        for (int i = 0; i < 4; ++i) parents.push_back(accessibility.add(window, "AXGroup"));
        for (const auto& parent : parents) {
            for (int j = 1; j <= 64; ++j) {
                platform::AccessibilityValue dom = platform::AccessibilityStatus::noValue;
                if (parent == parents.back() && j == identityAt) dom = identity();
                accessibility.add(parent, "AXGroup", {{"AXDOMIdentifier", dom}});
            }
        }
    };
    wide(59);
    EXPECT_EQ(read(context()), found());
    wide(60);
    EXPECT_EQ(read(context()), std::nullopt);
    // Within the bound: the identity among the first 64 children of a shallow element.
    SetUp();
    for (int j = 0; j < 200; ++j) accessibility.add(window, "AXGroup");
    const auto parent = accessibility.add(window, "AXGroup");  // the 201st child: past the 64 read
    accessibility.add(parent, "AXGroup", {{"AXDOMIdentifier", identity()}});
    EXPECT_EQ(read(context()), std::nullopt);
    SetUp();
    for (int j = 0; j < 63; ++j) accessibility.add(window, "AXGroup");
    accessibility.add(window, "AXGroup", {{"AXDOMIdentifier", identity()}});
    EXPECT_EQ(read(context()), found());
}

TEST_F(HostLumorraSessionResolverTest, TheFrontWindowAndApplicationMustStayTheSame) {
    accessibility.set(window, "AXIdentifier", identity());

    // Another window of the app comes to the front between the two focus reads.
    const auto other = addWindow({100, 100});
    onCheck = [&](int turn) {
        if (turn == 1) accessibility.set(application, "AXFocusedWindow", other);
    };
    EXPECT_EQ(read(context()), std::nullopt);
    onCheck = nullptr;

    // A second read that gives an equal handle is the same window.
    accessibility.set(application, "AXFocusedWindow", window);
    onCheck = [&](int turn) {
        if (turn == 1) accessibility.set(application, "AXFocusedWindow", accessibility.sameAs(window));
    };
    EXPECT_EQ(read(context()), found());
    onCheck = nullptr;

    // A window wholly on another display, or a display that does not exist or read.
    accessibility.set(application, "AXFocusedWindow", window);
    EXPECT_EQ(read(context("app-77", "2")), std::nullopt);
    EXPECT_EQ(read(context("app-77", "9")), std::nullopt);
    EXPECT_EQ(read(context("app-77", "main")), std::nullopt);

    // Another application leaves the front before the last check.
    onCheck = [&](int turn) {
        if (turn == 1) {
            platform::RunningApplicationInfo info;
            info.pid = 5;
            apps.setApplications({info});
            apps.activate(5);
        }
    };
    EXPECT_EQ(read(context()), std::nullopt);
}

TEST_F(HostLumorraSessionResolverTest, AnotherBundleOrNoTrustFindsNothing) {
    accessibility.set(window, "AXIdentifier", identity());
    lumorra::testing::FixedRunningApplications strangers{{{kPid, "com.example.other"}}};
    platform::RunningApplicationInfo info;
    info.pid = kPid;
    strangers.setApplications({info});
    strangers.activate(kPid);
    Resolver other{{accessibility, strangers, windows, clock, runtime.main(), runtime.blocking()}};
    auto isCurrent = []() -> core::asio::awaitable<bool> { co_return true; };
    lumorra::testing::TestTask<std::optional<RemoteAgentContext>> task{runtime.main(), other.read(context(), isCurrent)};
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), std::nullopt);

    accessibility.trusted = false;
    EXPECT_EQ(read(context()), std::nullopt);
}

}  // namespace
}  // namespace lumorra::host
