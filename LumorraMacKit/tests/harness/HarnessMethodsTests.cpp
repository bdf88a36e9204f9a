/*
 * Calls the harness methods through their method table, with a fake installer and a fake app
 * control host that write to one shared log. The log shows which of the two was called, with what
 * and in which order, while the returned outcome shows the reply or error code a client would get.
 * Further tests cover how the account is read from a session token, and what the methods answer
 * when no installer is supplied.
 */
#include "LumorraMacKit/harness/HarnessMethods.h"

#include "LumorraCore/text/Base64.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/harness/ComputerHarnessInstallerWorker.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "tests/support/MethodCalls.h"
#include "tests/support/RecordingAgentBridgeInstaller.h"

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using lumorra::core::Runtime;
using lumorra::protocol::RemoteControlPlaneEndpoints;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using lumorra::testing::errorOutcome;
using lumorra::testing::MethodOutcome;
using lumorra::testing::resultOutcome;
using Object = NativeJSON::Object;
using Log = std::vector<std::string>;

namespace {

// Puts the claims, base64url encoded, between two fixed parts joined by dots. The tests vary just
// the middle part, since that is where the account is read from.
std::string tokenWith(const std::string& claims) {
    return "eyJhbGciOiJFUzI1NiJ9." + lumorra::core::base64UrlEncode(lumorra::core::asBytes(claims)) + ".c2ln";
}

// Logs the token's length and not its text, so a 16,384 byte token keeps the log short. The entry
// is written before the failure is thrown, so a failed preparation still shows up as an attempt.
class FakeInstaller final : public lumorra::testing::RecordingAgentBridgeInstaller {
public:
    explicit FakeInstaller(Log& log) : log_(log) {}
    std::exception_ptr failure;
    bool changed = true;

    boost::asio::awaitable<bool> prepareComputerHarness(std::string token, std::string cloudURL) override {
        log_.push_back("prepare " + std::to_string(token.size()) + " " + cloudURL);
        if (failure) std::rethrow_exception(failure);
        co_return changed;
    }
    void releaseComputerHarnessIdentityAndSignOut() override { log_.push_back("sign out"); }

private:
    Log& log_;
};

// Shares the log with the installer, which makes the order between the two fakes visible.
class FakeAppControl final : public NativeAppControlHosting {
public:
    explicit FakeAppControl(Log& log) : log_(log) {}
    boost::asio::awaitable<bool> activate(std::string account) override {
        log_.push_back("activate " + account);
        co_return true;
    }
    boost::asio::awaitable<void> deactivate() override {
        log_.push_back("deactivate");
        co_return;
    }

private:
    Log& log_;
};

// Runs a method on the main context of a runtime whose blocking pool is separate, as the server does.
MethodOutcome run(NativeMethodTable (*build)(boost::asio::any_io_executor, void*), void* state,
                  const std::string& method, NativeJSON params) {
    // Each call gets its own runtime and manual clock, so no pending work carries over from one
    // method call to the next.
    Runtime runtime(0, 0);
    ManualClock clock(runtime);
    // The builder is a plain function pointer and cannot capture anything, so the fixture travels
    // through the untyped state argument.
    const NativeMethodTable table = build(runtime.blocking(), state);
    TestTask<NativeJSON> task(runtime.main(), table.at(method)(std::move(params), NativeEvents{[](auto, const auto&) {}}));
    clock.runUntilIdle();
    // Running until idle ends even when the method still waits for something. Reporting that as
    // its own outcome turns a hang into a readable mismatch.
    if (!task.done()) return errorOutcome("<not finished>");
    // The exception goes through the mapping from errors to reply codes, so the tests compare
    // codes such as "computer_session_invalid" and not exception types.
    if (task.error()) return errorOutcome(NativeErrorCode::replyCode(method, task.error()));
    return resultOutcome(task.value());
}

struct Harness : ::testing::Test {
    Log log;
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>(log);
    std::shared_ptr<FakeAppControl> appControl = std::make_shared<FakeAppControl>(log);
    bool hasHost = true;
    std::optional<std::string> localToken;
    const std::string& primary = RemoteControlPlaneEndpoints::primaryURL();

    MethodOutcome call(const std::string& method, NativeJSON params = Object{}) {
        return run(
            [](boost::asio::any_io_executor blocking, void* state) {
                // The cast is valid because call() passes this fixture as the state. The suppliers
                // below read its fields when they are invoked, so a test can change hasHost,
                // localToken or the installer's failure between calls.
                auto* self = static_cast<Harness*>(state);
                return HarnessMethods::handlers(
                    [self] { return std::static_pointer_cast<AgentBridgeInstalling>(self->installer); },
                    [self] { return self->localToken; },
                    [self] {
                        // A null host stands for a server without app control, and the methods
                        // have to skip that step then.
                        return self->hasHost ? std::static_pointer_cast<NativeAppControlHosting>(self->appControl)
                                             : nullptr;
                    },
                    std::move(blocking));
            },
            this, method, std::move(params));
    }
    MethodOutcome prepare(std::string token) {
        return call("harness.prepare", Object{{"token", std::move(token)}, {"cloudURL", primary}});
    }
};

// The account comes from the "sub" claim in the part after the first dot. The signature plays no
// role here, so this gives a name to work with and no proof of identity.
TEST(ComputerHarnessInstallerWorker, TheAccountIsTheSubClaimOfTheSecondPart) {
    EXPECT_EQ(ComputerHarnessInstallerWorker::accountId(tokenWith(R"({"sub":"user-1","exp":1})")), "user-1");
    // Every padding length, and the URL-safe alphabet ("?>" encodes to "Pz4").
    EXPECT_EQ(ComputerHarnessInstallerWorker::accountId(tokenWith(R"({"sub":"a"})")), "a");
    // The claim texts are 11, 12 and 13 bytes long for "a", "ab" and "abc". Padded base64 would
    // need one, no and two padding characters, so the decoder must cope with all three when the
    // padding is left out.
    EXPECT_EQ(ComputerHarnessInstallerWorker::accountId(tokenWith(R"({"sub":"ab"})")), "ab");
    EXPECT_EQ(ComputerHarnessInstallerWorker::accountId(tokenWith(R"({"sub":"abc"})")), "abc");
    // In this text the bytes ">?>" fall into one group of three and encode to "Pj8-". Its last
    // character exists only in the URL-safe alphabet, so a decoder for the standard one would
    // fail.
    EXPECT_EQ(ComputerHarnessInstallerWorker::accountId(tokenWith(R"({"sub":"?>?>"})")), "?>?>");
    // Two parts are enough: the third may be missing altogether.
    EXPECT_EQ(ComputerHarnessInstallerWorker::accountId(
                  "h." + lumorra::core::base64UrlEncode(lumorra::core::asBytes(std::string(R"({"sub":"x"})")))),
              "x");
    // Each of these gives no account instead of an exception: too few dots, an empty or
    // undecodable middle, text that is not a JSON object, and a "sub" that is absent, not a string
    // or given twice. The duplicate is refused because choosing either value would be arbitrary.
    for (const std::string& token :
         {std::string("no-dots"), std::string(""), std::string("a..c"), tokenWith(R"({"name":"x"})"),
          tokenWith(R"({"sub":7})"), tokenWith(R"(["sub"])"), tokenWith(R"({"sub":"a","sub":"b"})"),
          tokenWith("not json"), std::string("a.!!!.c")}) {
        EXPECT_EQ(ComputerHarnessInstallerWorker::accountId(token), std::nullopt) << token;
    }
}

TEST_F(Harness, PrepareTakesOnlyAToken1To16384BytesAndThePrimaryURLExactly) {
    // Builds near misses of the primary URL. If the URL has no trailing slash to remove, noSlash
    // equals it, and the table below uses the URL with an "x" added so that the case still
    // differs.
    std::string noSlash = primary;
    if (noSlash.ends_with('/')) noSlash.pop_back();
    std::string upper = primary;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const NativeJSON refused[] = {
        Object{{"token", ""}, {"cloudURL", primary}},
        Object{{"token", std::string(16385, 'a')}, {"cloudURL", primary}},
        Object{{"token", 5}, {"cloudURL", primary}},
        Object{{"cloudURL", primary}},
        Object{{"token", "t"}},
        Object{{"token", "t"}, {"cloudURL", 1}},
        Object{{"token", "t"}, {"cloudURL", RemoteControlPlaneEndpoints::backupURL()}},
        Object{{"token", "t"}, {"cloudURL", primary + "/"}},
        Object{{"token", "t"}, {"cloudURL", noSlash == primary ? primary + "x" : noSlash}},
        Object{{"token", "t"}, {"cloudURL", upper}},
        NativeJSON::Array{"t", primary},
    };
    for (const NativeJSON& params : refused) {
        EXPECT_EQ(call("harness.prepare", params), errorOutcome("computer_session_invalid")) << params.toJson().dump();
    }
    // An empty log shows that validation comes before any work: a refused request reached neither
    // the installer nor app control.
    EXPECT_EQ(log, Log{});

    // The longest accepted token is 16,384 bytes, one less than the refused case above. It has no
    // dots and so no account, which is why the log holds a single entry and no activation.
    EXPECT_EQ(prepare(std::string(16384, 'a')), resultOutcome(Object{{"changed", true}}));
    EXPECT_EQ(log, Log{"prepare 16384 " + primary});
}

TEST_F(Harness, PrepareOpensAppControlForTheTokensAccountEvenWhenTheInstallFails) {
    const std::string token = tokenWith(R"({"sub":"acct-7"})");
    // The installer's answer is passed on as it is, and "changed" being false still leads to
    // activation.
    installer->changed = false;
    EXPECT_EQ(prepare(token), resultOutcome(Object{{"changed", false}}));
    EXPECT_EQ(log, (Log{"prepare " + std::to_string(token.size()) + " " + primary, "activate acct-7"}));

    struct Failing {
        std::exception_ptr error;
        std::string code;
    };
    const Failing failures[] = {
        {std::make_exception_ptr(lumorra::core::FileError(lumorra::core::FileError::Kind::permissionDenied, "/x")),
         "harness_prepare_failed:FileError.permissionDenied"},
        // A coded failure of the installer is still reported as a failed preparation.
        {std::make_exception_ptr(NativeFailure("runtime_gone")), "harness_prepare_failed:NativeFailure.runtime_gone"},
    };
    for (const Failing& failing : failures) {
        log.clear();
        installer->failure = failing.error;
        // The code joins a fixed prefix with the error's type and its kind or code, so a client
        // can recognise the failed step and still see the cause.
        EXPECT_EQ(prepare(token), errorOutcome(failing.code));
        // Activation follows even after a failed install, as app control does not depend on the
        // runtime having been prepared. The client gets the installer's error all the same.
        EXPECT_EQ(log, (Log{"prepare " + std::to_string(token.size()) + " " + primary, "activate acct-7"}));
    }

    // No account in the token, or no host: the runtime is prepared, nothing is activated.
    installer->failure = nullptr;
    installer->changed = true;
    log.clear();
    EXPECT_EQ(prepare(tokenWith(R"({"name":"x"})")), resultOutcome(Object{{"changed", true}}));
    // One entry means that the installer ran and nothing was activated. The check is on the count
    // because the token here has a different length.
    EXPECT_EQ(log.size(), 1u);
    hasHost = false;
    log.clear();
    // The same token led to an activation above, so the missing host alone makes the difference.
    EXPECT_EQ(prepare(token), resultOutcome(Object{{"changed", true}}));
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(Harness, ReleaseClosesAppControlFirstThenSignsOut) {
    EXPECT_EQ(call("harness.release"), resultOutcome(nullptr));
    // App control is closed while the identity still exists, and the identity is released after
    // that. Without a host the sign-out still happens.
    EXPECT_EQ(log, (Log{"deactivate", "sign out"}));
    hasHost = false;
    log.clear();
    EXPECT_EQ(call("harness.release"), resultOutcome(nullptr));
    EXPECT_EQ(log, Log{"sign out"});
}

// An empty token gets the same error as none, so a client never receives a blank credential as a
// success.
TEST_F(Harness, LocalTokenNeedsANonEmptyToken) {
    EXPECT_EQ(call("harness.localToken"), errorOutcome("computer_local_auth_missing"));
    localToken = "";
    EXPECT_EQ(call("harness.localToken"), errorOutcome("computer_local_auth_missing"));
    localToken = "local-secret";
    EXPECT_EQ(call("harness.localToken"), resultOutcome(Object{{"token", "local-secret"}}));
}

// The handlers are built from the executor alone and fall back to their defaults. Preparing then
// fails with a code that says the harness is unavailable, the local token is missing, and release
// still succeeds because there is nothing to undo.
TEST(HarnessDefaults, WithoutTheRuntimeInstallerPreparingFailsAndThereIsNoToken) {
    const auto outcome = run([](boost::asio::any_io_executor blocking, void*) { return HarnessMethods::handlers(blocking); },
                             nullptr, "harness.prepare",
                             Object{{"token", tokenWith(R"({"sub":"a"})")}, {"cloudURL", RemoteControlPlaneEndpoints::primaryURL()}});
    EXPECT_EQ(outcome, errorOutcome("harness_prepare_failed:ComputerHarnessUnavailableError.unavailable"));
    EXPECT_EQ(run([](boost::asio::any_io_executor blocking, void*) { return HarnessMethods::handlers(blocking); },
                  nullptr, "harness.localToken", Object{}),
              errorOutcome("computer_local_auth_missing"));
    EXPECT_EQ(run([](boost::asio::any_io_executor blocking, void*) { return HarnessMethods::handlers(blocking); },
                  nullptr, "harness.release", Object{}),
              resultOutcome(nullptr));
}

}  // namespace
