#include "LumorraMacKit/remote/RemoteMethods.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/methods/SettingsMethods.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"
#include "LumorraRemoteMac/identity/HostIdentityError.h"
#include "tests/support/MethodCalls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumorra::mackit {
namespace {

using lumorra::testing::callMethod;
using lumorra::testing::errorOutcome;
using lumorra::testing::MethodOutcome;
using lumorra::testing::resultOutcome;
using Object = NativeJSON::Object;

struct BootstrapCall {
    std::string token;
    std::string accountIdentifier;
    bool force = false;
    bool operator==(const BootstrapCall&) const = default;
};

// Answers every bootstrap with `outcome`, or fails it with `failure`, and records what it was asked.
class ScriptedEnrolling final : public NativeRemoteEnrolling {
public:
    core::asio::awaitable<NativeRemoteBootstrap> bootstrap(std::string token, std::string accountIdentifier,
                                                           bool force) override {
        calls.push_back({std::move(token), std::move(accountIdentifier), force});
        if (failure) std::rethrow_exception(failure);
        co_return outcome;
    }
    void cancel() override { ++cancels; }

    NativeRemoteBootstrap outcome = NativeRemoteBootstrap::linking();
    std::exception_ptr failure;
    std::vector<BootstrapCall> calls;
    int cancels = 0;
};

class RemoteMethodsTest : public ::testing::Test {
protected:
    NativeMethodTable methodsOver(std::shared_ptr<platform::UserDefaults> over) {
        return RemoteMethods::handlers(
            [this]() -> NativeRemoteEnrolling& {
                ++sourceCalls;
                return enrolling;
            },
            std::move(over));
    }

    ScriptedEnrolling enrolling;
    int sourceCalls = 0;
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> defaults =
        std::make_shared<lumorra::testing::MemoryUserDefaults>();
    NativeMethodTable methods = methodsOver(defaults);
};

std::string repeated(std::string_view unit, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += unit;
    return text;
}

TEST_F(RemoteMethodsTest, BootstrapChecksItsParametersBeforeAnythingStarts) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const std::string accent = "e\xCC\x81";   // one character, three bytes
    const auto linking = resultOutcome(Object{{"hostId", nullptr}, {"phase", "linking"}});
    const auto invalid = errorOutcome("remote_bootstrap_invalid");
    struct Case {
        const char* name;
        NativeJSON params;
        MethodOutcome expected;
        std::optional<BootstrapCall> call;
    };
    const Case cases[] = {
        {"null", nullptr, invalid, std::nullopt},
        {"not an object", "token", invalid, std::nullopt},
        {"empty object", Object{}, invalid, std::nullopt},
        {"no token", Object{{"accountIdentifier", "a"}}, invalid, std::nullopt},
        {"empty token", Object{{"token", ""}, {"accountIdentifier", "a"}}, invalid, std::nullopt},
        {"number token", Object{{"token", 7}, {"accountIdentifier", "a"}}, invalid, std::nullopt},
        {"16384 bytes", Object{{"token", std::string(16'384, 't')}, {"accountIdentifier", "a"}}, linking,
         BootstrapCall{std::string(16'384, 't'), "a", false}},
        {"16385 bytes", Object{{"token", std::string(16'385, 't')}, {"accountIdentifier", "a"}}, invalid, std::nullopt},
        {"5000 three-byte characters", Object{{"token", repeated(euro, 5'000)}, {"accountIdentifier", "a"}}, linking,
         BootstrapCall{repeated(euro, 5'000), "a", false}},
        {"no account", Object{{"token", "t"}}, invalid, std::nullopt},
        {"empty account", Object{{"token", "t"}, {"accountIdentifier", ""}}, invalid, std::nullopt},
        {"256 characters", Object{{"token", "t"}, {"accountIdentifier", repeated(accent, 256)}}, linking,
         BootstrapCall{"t", repeated(accent, 256), false}},
        {"257 characters", Object{{"token", "t"}, {"accountIdentifier", repeated("a", 257)}}, invalid, std::nullopt},
        {"untrimmed", Object{{"token", " t "}, {"accountIdentifier", " a "}}, linking, BootstrapCall{" t ", " a ", false}},
        {"force true", Object{{"token", "t"}, {"accountIdentifier", "a"}, {"force", true}}, linking,
         BootstrapCall{"t", "a", true}},
        {"force \"yes\"", Object{{"token", "t"}, {"accountIdentifier", "a"}, {"force", "yes"}}, linking,
         BootstrapCall{"t", "a", false}},
        {"force 1", Object{{"token", "t"}, {"accountIdentifier", "a"}, {"force", 1}}, linking,
         BootstrapCall{"t", "a", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enrolling.calls.clear();
        EXPECT_EQ(callMethod(methods, "remote.bootstrap", c.params), c.expected);
        if (c.call) {
            EXPECT_EQ(enrolling.calls, std::vector<BootstrapCall>{*c.call});
        } else {
            EXPECT_TRUE(enrolling.calls.empty());
        }
    }
}

TEST_F(RemoteMethodsTest, BootstrapAnswersTheHostIdOfAnOnlineMac) {
    enrolling.outcome = NativeRemoteBootstrap::online("host-1");
    EXPECT_EQ(callMethod(methods, "remote.bootstrap", Object{{"token", "t"}, {"accountIdentifier", "a"}}),
              resultOutcome(Object{{"hostId", "host-1"}, {"phase", "online"}}));
}

TEST_F(RemoteMethodsTest, BootstrapFailuresAnswerTheirCodes) {
    using host::HostEnrollmentError;
    using host::HostIdentityError;
    const std::pair<std::exception_ptr, std::string> cases[] = {
        {std::make_exception_ptr(NativeFailure("remote_enrollment_expired")), "remote_enrollment_expired"},
        {core::cancellationError(), "remote_enrollment_cancelled"},
        {std::make_exception_ptr(core::URLError(core::URLErrorCode::cancelled)), "remote_enrollment_cancelled"},
        {std::make_exception_ptr(core::URLError(core::URLErrorCode::timedOut)), "remote_host_setup_failed"},
        {std::make_exception_ptr(HostEnrollmentError(HostEnrollmentError::Case::unauthorized)),
         "remote_host_enrollment_unauthorized"},
        {std::make_exception_ptr(HostIdentityError(HostIdentityError::Case::accountChanged)),
         "remote_host_identity_account_changed"},
        {std::make_exception_ptr(host::HostControlPlaneError::credentialRevoked()), "remote_host_revoked"},
        {std::make_exception_ptr(platform::PlatformError("SMAppServiceErrorDomain", 3)), "smappservice_3"},
        {std::make_exception_ptr(std::runtime_error("boom")), "remote_host_setup_failed"},
    };
    for (const auto& [failure, code] : cases) {
        SCOPED_TRACE(code);
        enrolling.failure = failure;
        EXPECT_EQ(callMethod(methods, "remote.bootstrap", Object{{"token", "t"}, {"accountIdentifier", "a"}}),
                  errorOutcome(code));
    }
}

TEST_F(RemoteMethodsTest, CancelAsksTheEnrolmentAndAnswersNull) {
    EXPECT_EQ(callMethod(methods, "remote.cancel", "ignored"), resultOutcome(nullptr));
    EXPECT_EQ(enrolling.cancels, 1);
    EXPECT_EQ(sourceCalls, 1);
}

TEST_F(RemoteMethodsTest, ThePauseSwitchIsABoolKeptInTheDefaults) {
    const auto invalid = errorOutcome("remote_pause_invalid");
    for (const NativeJSON& params : {NativeJSON(nullptr), NativeJSON(Object{}), NativeJSON(Object{{"paused", 1}}),
                                     NativeJSON(Object{{"paused", "true"}}), NativeJSON(Object{{"other", true}})}) {
        SCOPED_TRACE(params.toJson().dump());
        EXPECT_EQ(callMethod(methods, "remote.setPaused", params), invalid);
    }
    EXPECT_FALSE(defaults->value(std::string(RemoteMethods::pausedByUserKey)).has_value());
    EXPECT_EQ(callMethod(methods, "remote.state"),
              resultOutcome(Object{{"pausedByUser", false}, {"permissionsGuided", false}}));

    EXPECT_EQ(callMethod(methods, "remote.setPaused", Object{{"paused", true}}), resultOutcome(nullptr));
    defaults->setBoolean(std::string(SettingsMethods::permissionsGuidedKey), true);
    EXPECT_EQ(callMethod(methods, "remote.state"),
              resultOutcome(Object{{"pausedByUser", true}, {"permissionsGuided", true}}));
    EXPECT_EQ(callMethod(methods, "remote.setPaused", Object{{"paused", 1}}), invalid);
    EXPECT_EQ(defaults->boolean(std::string(RemoteMethods::pausedByUserKey)), true);
    EXPECT_EQ(sourceCalls, 0);  // the enrolment is never made for these two
}

TEST_F(RemoteMethodsTest, ThePauseSwitchOutlivesTheTableInTheDomainFile) {
    const lumorra::testing::TemporaryHome home;
    const auto paths = lumorra::testing::pathsIn(home);
    const auto domain = [&] {
        return std::make_shared<platform::SystemUserDefaults>(paths, platform::SystemUserDefaults::standardDomain);
    };
    EXPECT_EQ(callMethod(methodsOver(domain()), "remote.setPaused", Object{{"paused", true}}), resultOutcome(nullptr));
    EXPECT_EQ(callMethod(methodsOver(domain()), "remote.state"),
              resultOutcome(Object{{"pausedByUser", true}, {"permissionsGuided", false}}));
}

TEST(RemoteMethodsProgram, AFreshUsersStateIsUnpausedAndUnguided) {
    const lumorra::testing::TemporaryHome home;
    lumorra::testing::ChildProcess server(LUMORRA_NATIVE_PROGRAM, {"--serve"});
    ASSERT_TRUE(server.write("{\"id\":4,\"method\":\"remote.state\",\"params\":{}}\n"));
    const auto line = server.readLine();
    ASSERT_TRUE(line.has_value());
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(nlohmann::json::parse(*line),
              nlohmann::json::parse(R"({"id":4,"result":{"pausedByUser":false,"permissionsGuided":false}})"));
}

}  // namespace
}  // namespace lumorra::mackit
