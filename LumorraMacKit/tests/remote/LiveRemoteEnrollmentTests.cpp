#include "LumorraMacKit/remote/LiveRemoteEnrollment.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/feedback/MacRuntimeAccountScope.h"
#include "LumorraMacKit/remote/RemoteMethods.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraPlatform/testing/app/FixedMainBundle.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/identity/HostFileKeychain.h"
#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"
#include "tests/support/MethodCalls.h"
#include "tests/support/UnavailableHostControlPlane.h"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <deque>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::errorCode;
using lumorra::testing::errorOutcome;
using lumorra::testing::MethodOutcome;
using lumorra::testing::resultOutcome;
using lumorra::testing::TestTask;
using Object = NativeJSON::Object;

const host::HostCredential kStored{"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70", 2, "Studio Mac"};
const host::HostCredential kApproved{"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", 1, "Studio Mac"};

// The enrolment service: every attempt it starts is `attempt` with the expiry the test sets; each poll
// takes the next scripted answer (pending when none is left) and is recorded with its time.
class ScriptedEnrollmentService final : public host::HostEnrollmentServing {
public:
    explicit ScriptedEnrollmentService(core::Clock& clock) : clock_(clock) {}

    core::asio::awaitable<host::HostEnrollmentAttempt> start(host::HostEnrollmentStartRequest request) override {
        starts.push_back(request);
        startedAt.push_back(clock_.continuous());
        co_return attempt;
    }
    core::asio::awaitable<void> prove(std::string, std::vector<std::uint8_t>) override { co_return; }
    core::asio::awaitable<host::HostEnrollmentPollResult> poll(std::string) override {
        polledAt.push_back(clock_.continuous());
        if (answers.empty()) co_return host::HostEnrollmentPending{};
        host::HostEnrollmentPollResult next = answers.front();
        answers.pop_front();
        co_return next;
    }

    host::HostEnrollmentAttempt attempt{"attempt-1", "device-code", "challenge", 0, 5};
    std::deque<host::HostEnrollmentPollResult> answers;
    std::vector<host::HostEnrollmentStartRequest> starts;
    std::vector<core::ContinuousPoint> startedAt;
    std::vector<core::ContinuousPoint> polledAt;

private:
    core::Clock& clock_;
};

// The control plane as far as a saved credential's test reaches: a challenge, or the revocation.
class ScriptedControlPlane final : public lumorra::testing::UnavailableHostControlPlane {
public:
    explicit ScriptedControlPlane(bool& revoked, int& asks) : revoked_(revoked), asks_(asks) {}

    core::asio::awaitable<host::HostAuthenticationChallenge> startAuthentication(host::HostCredential) override {
        ++asks_;
        if (revoked_) throw host::HostControlPlaneError::credentialRevoked();
        co_return host::HostAuthenticationChallenge{"challenge-id-0000", "challenge", 0};
    }

private:
    bool& revoked_;
    int& asks_;
};

class LiveRemoteEnrollmentTest : public ::testing::Test {
protected:
    LiveRemoteEnrollmentTest() {
        clock.setWall(core::WallPoint(std::chrono::seconds(1'800'000'000)));
        service->attempt.expiresAt = milliseconds(clock.wall() + 600s);
    }
    // Ends every wait an unfinished enrolment left on the clock.
    ~LiveRemoteEnrollmentTest() override {
        enrollment->cancel();
        clock.runUntilIdle();
    }

    static std::int64_t milliseconds(core::WallPoint point) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
    }

    std::unique_ptr<LiveRemoteEnrollment> makeEnrollment() {
        LiveRemoteEnrollment::HostFacts facts{
            [this] { return displayName; },
            [] { return std::string("1.4.2"); },
            [] { return MacHardwareIdentity{"Mac", "Mac14,3", "Debian 12"}; },
        };
        return std::make_unique<LiveRemoteEnrollment>(
            store, service, std::make_unique<ScriptedControlPlane>(revoked, challengeAsks), 20s,
            LiveRemoteEnrollment::Environment{runtime.main(), runtime.workers(), &clock, std::move(facts),
                                              [] { return std::optional<std::string>(std::string(64, '0')); }});
    }

    // Stores `credential` for `account` as an earlier enrolment would have.
    void storeCredential(const std::string& account, const host::HostCredential& credential) {
        TestTask<void> task(runtime.main(), [](std::shared_ptr<host::HostIdentityStore> store, std::string hash,
                                               host::HostCredential credential) -> core::asio::awaitable<void> {
            const auto context = co_await store->activateAccount(hash);
            co_await store->loadOrCreate(context);
            co_await store->bindCredential(credential, context);
        }(store, MacRuntimeAccountScope::hash(account), credential));
        clock.runUntilIdle();
        ASSERT_TRUE(task.succeeded()) << errorCode(task.error());
    }

    TestTask<NativeRemoteBootstrap> bootstrap(std::string account, bool force = false) {
        TestTask<NativeRemoteBootstrap> task(runtime.main(), enrollment->bootstrap("token-1", std::move(account), force));
        clock.runUntilIdle();
        return task;
    }

    // A method of the group over this enrolment, started now; its outcome is kept in `outcome`.
    std::shared_ptr<std::optional<MethodOutcome>> call(const std::string& method, NativeJSON params) {
        auto outcome = std::make_shared<std::optional<MethodOutcome>>();
        boost::asio::co_spawn(runtime.main(), methods.at(method)(std::move(params), NativeEvents{}),
                              [outcome, method](std::exception_ptr error, NativeJSON value) {
                                  if (error) {
                                      *outcome = errorOutcome(NativeErrorCode::replyCode(method, error));
                                  } else {
                                      *outcome = resultOutcome(std::move(value));
                                  }
                              });
        clock.runUntilIdle();
        return outcome;
    }
    static NativeJSON request(const std::string& account, bool force = false) {
        return Object{{"token", "token-1"}, {"accountIdentifier", account}, {"force", force}};
    }

    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    bool revoked = false;
    int challengeAsks = 0;
    std::optional<std::string> displayName = "Studio Mac";
    std::shared_ptr<host::HostIdentityStore> store = std::make_shared<host::HostIdentityStore>(
        std::make_shared<host::HostFileKeychain>(home.path() / "identity", runtime.workers()),
        std::make_shared<host::SoftwareHostSigningKeyFactory>(), runtime.workers(),
        [] { return std::optional<std::string>(std::string(64, '0')); }, clock);
    std::shared_ptr<ScriptedEnrollmentService> service = std::make_shared<ScriptedEnrollmentService>(clock);
    std::unique_ptr<LiveRemoteEnrollment> enrollment = makeEnrollment();
    NativeMethodTable methods = RemoteMethods::handlers([this]() -> NativeRemoteEnrolling& { return *enrollment; },
                                                        std::make_shared<lumorra::testing::MemoryUserDefaults>());
};

TEST_F(LiveRemoteEnrollmentTest, AnAcceptedSavedCredentialIsOnlineAtOnceUnlessForced) {
    storeCredential("ada@example.com", kStored);
    auto task = bootstrap("ada@example.com");
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), NativeRemoteBootstrap::online(kStored.hostId));
    EXPECT_EQ(challengeAsks, 1);
    EXPECT_TRUE(service->starts.empty());

    auto forced = bootstrap("ada@example.com", true);
    EXPECT_FALSE(forced.done());
    ASSERT_EQ(service->starts.size(), 1u);
    EXPECT_EQ(challengeAsks, 1);
    service->answers.push_back(host::HostEnrollmentApproved{kApproved});
    clock.advance(5s);
    ASSERT_TRUE(forced.done());
    EXPECT_EQ(forced.value(), NativeRemoteBootstrap::online(kApproved.hostId));
}

TEST_F(LiveRemoteEnrollmentTest, ARevokedSavedCredentialStartsAnAttemptWithThisMacsFacts) {
    storeCredential("ada@example.com", kStored);
    revoked = true;
    auto task = bootstrap("ada@example.com");
    ASSERT_EQ(service->starts.size(), 1u);
    const host::HostEnrollmentStartRequest& start = service->starts[0];
    EXPECT_EQ(start.displayName, "Studio Mac");
    EXPECT_EQ(start.appVersion, "1.4.2");
    EXPECT_EQ(start.accessToken, "token-1");
    EXPECT_EQ(start.hardwareName, "Mac");
    EXPECT_EQ(start.hardwareModel, "Mac14,3");
    EXPECT_EQ(start.osVersion, "Debian 12");
    EXPECT_FALSE(task.done());
}

TEST_F(LiveRemoteEnrollmentTest, PollOutcomes) {
    struct Case {
        const char* name;
        host::HostEnrollmentPollResult answer;
        std::string code;  // empty for online
    };
    const Case cases[] = {
        {"approved", host::HostEnrollmentApproved{kApproved}, ""},
        {"expired", host::HostEnrollmentExpired{}, "remote_enrollment_expired"},
    };
    revoked = true;  // the credential an earlier case stored does not end the next one at once
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->answers = {host::HostEnrollmentPending{}, c.answer};
        auto task = bootstrap("ada@example.com");
        clock.advance(5s);
        EXPECT_FALSE(task.done());
        clock.advance(5s);
        ASSERT_TRUE(task.done());
        if (c.code.empty()) {
            EXPECT_EQ(task.value(), NativeRemoteBootstrap::online(kApproved.hostId));
        } else {
            EXPECT_EQ(errorCode(task.error()), c.code);
        }
    }
}

TEST_F(LiveRemoteEnrollmentTest, AnExpiredAttemptIsLinkingWithoutAPoll) {
    service->attempt.expiresAt = milliseconds(clock.wall());
    auto task = bootstrap("ada@example.com");
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), NativeRemoteBootstrap::linking());
    EXPECT_TRUE(service->polledAt.empty());
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST_F(LiveRemoteEnrollmentTest, ThePollAfterASleepPastTheWindowIsStillMade) {
    service->attempt.intervalSeconds = 30;
    auto task = bootstrap("ada@example.com");
    ASSERT_EQ(service->startedAt.size(), 1u);
    clock.advance(29s);
    EXPECT_TRUE(service->polledAt.empty());
    clock.advance(1s);
    ASSERT_EQ(service->polledAt.size(), 1u);
    EXPECT_EQ(service->polledAt[0] - service->startedAt[0], 30s);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), NativeRemoteBootstrap::linking());
}

TEST_F(LiveRemoteEnrollmentTest, AnOverlongComputerNameFailsTheAttempt) {
    displayName = std::string(65, 'n');
    const auto outcome = call("remote.bootstrap", request("ada@example.com"));
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(**outcome, errorOutcome("remote_host_enrollment_invalid_input"));
    EXPECT_TRUE(service->starts.empty());

    displayName = std::nullopt;  // a host without a name is a "Mac"
    bootstrap("ada@example.com");
    ASSERT_EQ(service->starts.size(), 1u);
    EXPECT_EQ(service->starts[0].displayName, "Mac");
}

TEST_F(LiveRemoteEnrollmentTest, RequestsForTheAccountInFlightJoinIt) {
    const auto first = call("remote.bootstrap", request("Ren\u00e9"));
    const auto second = call("remote.bootstrap", request("Rene\u0301"));  // canonically the same account
    EXPECT_EQ(service->starts.size(), 1u);
    service->answers.push_back(host::HostEnrollmentApproved{kApproved});
    clock.advance(5s);
    const auto online = resultOutcome(Object{{"hostId", kApproved.hostId}, {"phase", "online"}});
    ASSERT_TRUE(first->has_value() && second->has_value());
    EXPECT_EQ(**first, online);
    EXPECT_EQ(**second, online);
    EXPECT_EQ(service->starts.size(), 1u);
    EXPECT_EQ(service->polledAt.size(), 1u);
}

TEST_F(LiveRemoteEnrollmentTest, AnotherAccountOrForceCancelsTheEnrolmentInFlight) {
    struct Case {
        const char* name;
        NativeJSON second;
        std::string account;
    };
    const Case cases[] = {
        {"another account", request("bea@example.com"), "bea@example.com"},
        {"forced", request("ada@example.com", true), "ada@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->starts.clear();
        const auto first = call("remote.bootstrap", request("ada@example.com"));
        const auto second = call("remote.bootstrap", c.second);
        ASSERT_TRUE(first->has_value());
        EXPECT_EQ(**first, errorOutcome("remote_enrollment_cancelled"));
        EXPECT_EQ(service->starts.size(), 2u);
        // The cancelled task's end leaves the newer one in flight: a repeat joins it.
        const auto repeat = call("remote.bootstrap", Object{{"token", "t"}, {"accountIdentifier", c.account}});
        EXPECT_EQ(service->starts.size(), 2u);
        service->answers.push_back(host::HostEnrollmentApproved{kApproved});
        clock.advance(5s);
        ASSERT_TRUE(second->has_value() && repeat->has_value());
        EXPECT_EQ(**second, resultOutcome(Object{{"hostId", kApproved.hostId}, {"phase", "online"}}));
        EXPECT_EQ(**repeat, **second);
    }
}

TEST_F(LiveRemoteEnrollmentTest, CancelEndsTheEnrolmentInFlightAndALaterRequestStartsAfresh) {
    EXPECT_EQ(call("remote.cancel", nullptr)->value(), resultOutcome(nullptr));

    const auto first = call("remote.bootstrap", request("ada@example.com"));
    EXPECT_EQ(call("remote.cancel", nullptr)->value(), resultOutcome(nullptr));
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(**first, errorOutcome("remote_enrollment_cancelled"));
    EXPECT_EQ(clock.pendingWaits(), 0u);

    const auto later = call("remote.bootstrap", request("ada@example.com"));
    EXPECT_EQ(service->starts.size(), 2u);
    clock.advance(20s);
    ASSERT_TRUE(later->has_value());
    EXPECT_EQ(**later, resultOutcome(Object{{"hostId", nullptr}, {"phase", "linking"}}));
}

TEST(LiveRemoteEnrollmentAppVersion, IsTheBundlesShortVersionOrZeros) {
    const std::map<std::string, std::string, std::less<>> info{{"CFBundleShortVersionString", "2.1"}};
    EXPECT_EQ(LiveRemoteEnrollment::appVersion(lumorra::testing::FixedMainBundle(info)), "2.1");
    EXPECT_EQ(LiveRemoteEnrollment::appVersion(lumorra::testing::FixedMainBundle()), "0.0.0");
}

}  // namespace
}  // namespace lumorra::mackit
