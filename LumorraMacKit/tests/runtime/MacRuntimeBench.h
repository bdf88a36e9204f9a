/*
 * Gives a test a fixed setting for a MacRuntime and the means to drive it without real time
 * passing. A test builds its runtime from environment(), then moves the manual clock and runs
 * queued work until none is left. The runtime, the identity store and the model share that clock,
 * so they agree on the time. Call enrol() before a bind() that uses the stored context, and
 * shutDown() before the bench goes away, since the environment carries pointers into it.
 */
#pragma once

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/runtime/MacRuntime.h"
#include "LumorraPlatform/testing/app/FixedMainBundle.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/notifications/RecordingDistributedNotificationCenter.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteMac/identity/HostFileKeychain.h"
#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"
#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"
#include "tests/runtime/MacRuntimeDoubles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit::runtime_doubles {

// The process a runtime under test lives in: a manual clock, a temporary home, the services its
// environment names and a real identity store over a file keychain.
struct MacRuntimeBench {
    // A fixed wall time makes expiry times computed from the clock the same on each run.
    MacRuntimeBench() { clock.setWall(core::WallPoint(std::chrono::seconds(1'800'000'000))); }

    // The clock, HTTP client and media activity are passed as addresses of bench members, so the
    // bench must outlive a runtime made from the result.
    MacRuntimeEnvironment environment() {
        MacRuntimeEnvironment made{runtime.main(), runtime.workers(), runtime.blocking(), &clock,
                                   lumorra::testing::pathsIn(home), bundle, &http, &mediaActivity,
                                   {"/usr/bin/LumorraNative"}, notifications, log, {}, {}, {}, {}, {}, {}, {}, {}, {},
                                   {}, {}, {}, {}};
        made.defaults = defaults;
        return made;
    }
    // Activates the token source's account through the runtime and makes the account's identity.
    void enrol(MacRuntime& built) {
        auto source = std::make_shared<ScriptedTokenSource>();
        lumorra::testing::TestTask<host::HostIdentityAccountContext> activation(
            runtime.main(), built.activateRemoteAccount({"token", source->context}, source));
        clock.runUntilIdle();
        // Read once the clock has run the activation to its end, and kept so that later bind calls
        // can name the same account.
        context = activation.value();
        lumorra::testing::TestTask<host::HostIdentity> identity(runtime.main(), store->loadOrCreate(*context));
        clock.runUntilIdle();
        // On failure this leaves just this function, and the calling test goes on.
        ASSERT_TRUE(identity.succeeded());
    }
    void bind(const host::HostCredential& credential, const host::HostIdentityAccountContext& current) {
        lumorra::testing::TestTask<void> bound(runtime.main(), store->bindCredential(credential, current));
        clock.runUntilIdle();
        ASSERT_TRUE(bound.succeeded());
    }
    // Stops what the runtime runs, ends the sessions still running and lets the runtime go.
    void shutDown(std::shared_ptr<MacRuntime>& built, const std::vector<std::shared_ptr<FakeSession>>& sessions) {
        if (built) {
            built->stopAvailability("host_terminated", true);
            built->stopPresence();
        }
        // Sessions end before the runtime is let go, so the idle run that follows can finish work
        // waiting on them while the runtime is still held.
        for (const auto& session : sessions) session->end("test_over", false);
        clock.runUntilIdle();
        built.reset();
        clock.runUntilIdle();
    }
    // Steps let work that falls due set its next timer before time moves on. The total rounds up
    // to whole steps: 600 ms in steps of 250 ms moves 750 ms. The step must be above zero or the
    // loop does not end.
    void advance(core::Duration total, core::Duration step = std::chrono::milliseconds(250)) {
        for (core::Duration done{}; done < total; done += step) {
            clock.advance(step);
            clock.runUntilIdle();
        }
    }

    // Members are built in this order and destroyed in reverse, so the store and model, which use
    // those above them, come last.
    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<lumorra::testing::FixedMainBundle> bundle = std::make_shared<lumorra::testing::FixedMainBundle>();
    core::HttpClient http{core::HttpClient::Options{}};
    webrtc::RemoteMediaActivity mediaActivity;
    std::shared_ptr<lumorra::testing::RecordingDistributedNotificationCenter> notifications =
        std::make_shared<lumorra::testing::RecordingDistributedNotificationCenter>();
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> defaults =
        std::make_shared<lumorra::testing::MemoryUserDefaults>();
    std::shared_ptr<host::HostIdentityStore> store = std::make_shared<host::HostIdentityStore>(
        std::make_shared<host::HostFileKeychain>(home.path() / "identity", runtime.workers()),
        std::make_shared<host::SoftwareHostSigningKeyFactory>(), runtime.workers(),
        [] { return std::optional<std::string>(std::string(64, '0')); }, clock);
    // Starts online, so a test that later finds linking or a failure knows the phase was changed.
    std::shared_ptr<MacAppModel> model = std::make_shared<MacAppModel>(OnlinePhase{}, true, defaults, clock);
    std::optional<host::HostIdentityAccountContext> context;
};

}  // namespace lumorra::mackit::runtime_doubles
