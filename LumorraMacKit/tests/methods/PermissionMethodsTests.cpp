/*
 * Drives the handler table built by PermissionMethods::handlers by method name, with a fixed
 * permission snapshot and a settable status code in place of the system. Each run starts the
 * handler on the main context and lets the manual clock run the work until idle, so results can be
 * compared straight away.
 */
#include "LumorraMacKit/methods/PermissionMethods.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "tests/support/MethodCalls.h"

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using lumorra::core::Runtime;
using lumorra::platform::HostPermissionSnapshot;
using lumorra::testing::FixedHostPermissions;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using Object = NativeJSON::Object;

namespace {

struct Permissions : testing::Test {
    Runtime runtime{0, 0};
    ManualClock clock{runtime};
    FixedHostPermissions permissions{{.screenRecording = true, .accessibility = false}};
    std::int32_t status = 0;
    bool ranOffMain = false;
    NativeMethodTable table = PermissionMethods::handlers(
        [this] { return permissions.current(); },
        [this] {
            // True only on a thread that is running the blocking context and not the main one.
            ranOffMain = runtime.blockingContext().get_executor().running_in_this_thread() &&
                         !runtime.mainContext().get_executor().running_in_this_thread();
            return status;
        },
        runtime.blocking());

    // Runs a method on the main context, as the server does.
    NativeJSON run(const NativeMethodTable& methods, const std::string& method) {
        TestTask<NativeJSON> task(runtime.main(), methods.at(method)(Object{}, NativeEvents{[](auto, const auto&) {}}));
        clock.runUntilIdle();
        return task.value();
    }
};

}  // namespace

TEST_F(Permissions, StatusReportsOneSnapshot) {
    EXPECT_EQ(run(table, "permissions.status"), (Object{{"screenRecording", true}, {"accessibility", false}}));
    // Two members from a single call cannot mix permission states taken at different moments.
    EXPECT_EQ(permissions.calls(), 1);
}

TEST_F(Permissions, PreflightRunsOnTheBlockingPoolAndGrantsOnlyStatusZero) {
    for (const std::int32_t answer : {0, -1743, 1}) {
        status = answer;
        // Cleared for each answer, or a true left by the previous one would hide a call on the
        // main context.
        ranOffMain = false;
        EXPECT_EQ(run(table, "automation.preflight"), (Object{{"granted", answer == 0}, {"status", answer}}));
        EXPECT_TRUE(ranOffMain);
    }
}

TEST_F(Permissions, OnLinuxNoAutomationTargetIsInstalled) {
    // This overload takes no callbacks, so the refusal and its status come from the handlers
    // themselves.
    EXPECT_EQ(run(PermissionMethods::handlers(runtime.blocking()), "automation.preflight"),
              (Object{{"granted", false}, {"status", -1743}}));
}
