/*
 * Checks the bridge.* request handlers from raw JSON parameters to the reply or error code that
 * goes back. Most tests call a handler table built over a recording installer and a recording quit
 * double, so the expected outcome is a list of call texts such as "install codex" followed by
 * "commit codex". Requests are spawned on an io context that advances only when the test polls it,
 * and gates hold chosen calls so that cancels and overlapping requests meet at a known point.
 * Progress events and replies share one log, which shows their relative order. The last test swaps
 * the recording installer for the built one.
 */
#include "LumorraMacKit/bridges/BridgeMethods.h"

#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/bridges/UnbuiltBridgeOwners.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "tests/bridges/support/InstallerHarness.h"
#include "tests/support/RecordingAgentBridgeInstaller.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using Failure = AgentBridgeInstallFailure;
using Phase = AgentBridgeInstallPhase;
using Object = NativeJSON::Object;
using Array = NativeJSON::Array;
using lumorra::testing::RecordingAgentBridgeInstaller;
using std::chrono::milliseconds;

// Makes the exception pointers that the installer's failure map stores. The map's key is the call
// text, so "install codex" fails only that call.
template <class E>
std::exception_ptr error(E e) {
    return std::make_exception_ptr(std::move(e));
}

class RecordingQuit final : public DesktopBridgeJobsQuitting {
public:
    QuitImpact impact;
    bool stops = true;
    // Pairs of subject and phase that shutdown passes to the observer, in this order, before it
    // returns.
    std::vector<std::pair<std::string, std::string>> reports;
    std::vector<std::string> calls;
    // Counted apart from calls, so tests that compare the whole call list are not affected by it.
    int invalidations = 0;

    boost::asio::awaitable<QuitImpact> quitImpact() override { co_return impact; }
    bool shutdown(milliseconds timeout, FailureObserver onFailure) override {
        calls.push_back("shutdown " + std::to_string(timeout.count()));
        // Reports are delivered whatever the value of stops, so a test can set the two
        // independently.
        for (const auto& [subject, phase] : reports) onFailure(subject, phase);
        return stops;
    }
    void cancelPreparedQuit(milliseconds timeout) override {
        calls.push_back("cancelPreparedQuit " + std::to_string(timeout.count()));
    }
    void invalidateQuitRecovery() noexcept override { ++invalidations; }
};

// One request: its outcome once it has ended.
struct Request {
    bool done = false;
    // Stays empty while the request runs and after an error. A null reply is still a set value, so
    // comparing with NativeJSON() tells a null success from no result.
    std::optional<NativeJSON> result;
    std::string error;
};

class BridgeMethodsTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    std::shared_ptr<RecordingAgentBridgeInstaller> installer = std::make_shared<RecordingAgentBridgeInstaller>();
    std::shared_ptr<RecordingQuit> quit = std::make_shared<RecordingQuit>();
    // Members are initialised in declaration order, so io, installer and quit have to stay above
    // this line. The lambda reads the installer member at the time it is called, not a copy taken
    // here.
    NativeMethodTable table = BridgeMethods::handlers([this] { return installer; }, quit, io.get_executor());
    // Events and replies in the order they left: "event <data>" and "reply <method>".
    std::vector<std::string> wire;

    std::shared_ptr<Request> start(const std::string& method, NativeJSON params = Object{}) {
        // Shared with the completion handler, which may write to it long after start() has
        // returned.
        auto request = std::make_shared<Request>();
        NativeEvents events{[this](std::string_view name, const NativeJSON& data) {
            wire.push_back(std::string(name) + " " + data.toJson().dump());
        }};
        // The request advances only while io is polled, so a test can start several and then let
        // them run together with drive().
        boost::asio::co_spawn(io, table.at(method)(std::move(params), std::move(events)),
                              [this, request, method](std::exception_ptr e, NativeJSON value) {
                                  request->done = true;
                                  // Logged in the completion handler, after the handler's
                                  // coroutine has ended. An event that left before the reply
                                  // therefore stands before it in wire.
                                  wire.push_back("reply " + method);
                                  if (e) {
                                      // The exception is turned into the code string here, with
                                      // the method name as input, because several codes contain
                                      // that name.
                                      request->error = NativeErrorCode::replyCode(method, e);
                                  } else {
                                      request->result = std::move(value);
                                  }
                              });
        return request;
    }
    // Runs what is ready until nothing is; held calls stay waiting.
    void drive() {
        // Needed before every round, since a context that has run out of work stays stopped and
        // polls nothing.
        io.restart();
        while (io.poll() > 0) {
        }
    }
    // The whole request; its result, or its error code.
    NativeJSON call(const std::string& method, NativeJSON params = Object{}) {
        const auto request = start(method, std::move(params));
        drive();
        // A request still held at a gate fails here. Without the check it would come back as null
        // and look like a successful empty reply.
        EXPECT_TRUE(request->done) << method;
        // An error comes back as a JSON string, so tests compare success and failure through the
        // same expression.
        return request->error.empty() ? request->result.value_or(NativeJSON()) : NativeJSON(request->error);
    }
    bool called(const std::string& name) const {
        // Matches the whole call text: "commit codex" does not match a longer entry that begins
        // the same way.
        return std::find(installer->calls.begin(), installer->calls.end(), name) != installer->calls.end();
    }
};

TEST_F(BridgeMethodsTest, TheTableHoldsTheTwentyFourMethods) {
    std::vector<std::string> names;
    for (const auto& entry : table) names.push_back(entry.first);
    // The vectors are compared element by element, so the names must stand in the order the table
    // yields them, which is ascending. A new method goes in at its sorted place, not at the end.
    const std::vector<std::string> expected{
        "bridge.activateUpdate", "bridge.cancel",          "bridge.cancelPreparedQuit", "bridge.disconnect",
        "bridge.inspect",        "bridge.install",         "bridge.pendingAdoptions",   "bridge.prepareProgram",
        "bridge.prepareUpdate",  "bridge.programs",        "bridge.quitImpact",         "bridge.refresh",
        "bridge.relaunchIdleLegacy", "bridge.restartAntigravity", "bridge.restartGrok", "bridge.restartKimi",
        "bridge.restartOpenCode", "bridge.restartPi",      "bridge.restartQvt",         "bridge.settleAdoptions",
        "bridge.signIn",         "bridge.signOut",         "bridge.stopDesktopJobs",    "bridge.updateSnapshot",
    };
    EXPECT_EQ(names, expected);
}

TEST_F(BridgeMethodsTest, BadParametersFailWithTheirCodeBeforeAnyWork) {
    const std::string long128(128, 'a');
    // One character past the longest account identifier that the next test shows being accepted.
    // The 4097 character token below is likewise one past the accepted 4096.
    const std::string long129(129, 'a');
    const struct {
        const char* method;
        NativeJSON params;
        const char* code;
    } cases[] = {
        {"bridge.install", Object{}, "bridge_engine_invalid"},
        {"bridge.install", Object{{"engine", "x"}, {"token", "t"}}, "bridge_engine_invalid"},
        {"bridge.install", Object{{"engine", 3}, {"token", "t"}}, "bridge_engine_invalid"},
        {"bridge.install", Object{{"engine", "codex"}}, "bridge_pairing_invalid"},
        {"bridge.install", Object{{"engine", "codex"}, {"token", ""}}, "bridge_pairing_invalid"},
        {"bridge.install", Object{{"engine", "codex"}, {"token", std::string(4097, 't')}}, "bridge_pairing_invalid"},
        {"bridge.install", Object{{"engine", "codex"}, {"token", "t"}, {"installUrl", "http://h/x"}},
         "bridge_pairing_invalid"},
        {"bridge.install", Object{{"engine", "codex"}, {"token", "t"}, {"installUrl", "https:///x"}},
         "bridge_pairing_invalid"},
        {"bridge.install", NativeJSON(Array{}), "bridge_engine_invalid"},
        {"bridge.disconnect", Object{}, "bridge_engine_invalid"},
        {"bridge.prepareProgram", Object{{"engine", "Codex"}}, "bridge_engine_invalid"},
        {"bridge.signOut", Object{{"accountIdentifier", long129}}, "bridge_account_invalid"},
        {"bridge.signOut", Object{{"accountIdentifier", ""}}, "bridge_account_invalid"},
        {"bridge.signIn", Object{}, "bridge_account_invalid"},
        {"bridge.signIn", Object{{"accountIdentifier", 5}}, "bridge_account_invalid"},
        {"bridge.refresh", Object{{"adoptLegacy", "no"}}, "bridge_refresh_invalid"},
        {"bridge.prepareUpdate", Object{{"target", "1"}, {"account", "a"}}, "bridge_engine_invalid"},
        {"bridge.prepareUpdate", Object{{"engine", "codex"}, {"target", long129}, {"account", "a"}},
         "bridge_update_invalid"},
        {"bridge.activateUpdate", Object{{"engine", "codex"}, {"target", long128}}, "bridge_update_invalid"},
        {"bridge.activateUpdate", Object{{"engine", "codex"}, {"target", ""}, {"account", "a"}},
         "bridge_update_invalid"},
        {"bridge.settleAdoptions", Object{{"readyEngines", Array{"claude", "x"}}}, "bridge_engine_invalid"},
        {"bridge.settleAdoptions", Object{{"readyEngines", "claude"}}, "bridge_engine_invalid"},
        {"bridge.settleAdoptions", Object{}, "bridge_engine_invalid"},
        {"bridge.relaunchIdleLegacy", Object{{"grokConnected", "yes"}, {"idle", Array{}}, {"busy", Array{}}},
         "bridge_engine_invalid"},
        {"bridge.relaunchIdleLegacy", Object{{"grokConnected", true}, {"busy", Array{}}}, "bridge_engine_invalid"},
        {"bridge.relaunchIdleLegacy", Object{{"grokConnected", true}, {"idle", Array{"pi", 1}}, {"busy", Array{}}},
         "bridge_engine_invalid"},
        {"bridge.cancel", Object{{"engine", "x"}}, "bridge_engine_invalid"},
    };
    for (const auto& c : cases) {
        // The label is cut to 80 characters because one case carries a token of 4097.
        SCOPED_TRACE(std::string(c.method) + " " + c.params.toJson().dump().substr(0, 80));
        EXPECT_EQ(call(c.method, c.params), NativeJSON(c.code));
    }
    // Nothing was installed, settled, relaunched, updated or cancelled.
    EXPECT_EQ(installer->calls, std::vector<std::string>{});
    // Refused sign-ins and sign-outs must leave the quit recovery alone too.
    EXPECT_EQ(quit->invalidations, 0);
}

TEST_F(BridgeMethodsTest, OptionalValuesOutsideTheirLimitsCountAsAbsent) {
    // Lets the inspection after each install find something, so that both installs reach their
    // commit.
    installer->status.configExists = true;
    const std::string longest(4096, 't');
    // 128 characters of two bytes each: characters are counted, not bytes.
    std::string accented;
    for (int i = 0; i < 128; ++i) accented += "\xC3\xA9";
    // The number 7 as installUrl and the 129 character account are both dropped, and the install
    // goes on. This differs from a URL that is text but malformed, which fails the request.
    EXPECT_EQ(call("bridge.install", Object{{"engine", "codex"}, {"token", longest}, {"installUrl", 7},
                                            {"accountIdentifier", std::string(129, 'a')}}),
              NativeJSON());
    EXPECT_EQ(call("bridge.install", Object{{"engine", "pi"}, {"token", "t"}, {"installUrl", "https://h/x"},
                                            {"accountIdentifier", accented}}),
              NativeJSON());
    // A null adoptLegacy means adopt, the same as leaving it out, while the text "no" is an error.
    // The overlong account is optional here and is dropped; bridge.signOut requires one and
    // refuses it.
    EXPECT_EQ(call("bridge.refresh", Object{{"accountIdentifier", std::string(129, 'a')}, {"adoptLegacy", nullptr}}),
              NativeJSON());
    EXPECT_EQ(call("bridge.refresh", NativeJSON("not an object")), NativeJSON());
    EXPECT_EQ(call("bridge.refresh", Object{{"accountIdentifier", "acct"}, {"adoptLegacy", false}}), NativeJSON());
    EXPECT_EQ(call("bridge.signOut", Object{{"accountIdentifier", accented}}), (Object{{"engines", Array{}}}));

    // A dash marks an absent value. Each install leaves the same four steps: the pairing, the
    // install, an inspection while the engine is still open, and the commit.
    const std::vector<std::string> expected{
        "pairing " + longest + " - -",
        "install codex",
        "inspect codex open",
        "commit codex",
        "pairing t https://h/x " + accented,
        "install pi",
        "inspect pi open",
        "commit pi",
        "refresh - adopt",
        "refresh - adopt",
        "refresh acct keep",
        "cancelAll",
        "signOut " + accented,
    };
    EXPECT_EQ(installer->calls, expected);
}

TEST_F(BridgeMethodsTest, AnInstallReportsItsPhasesBeforeItsReplyAndCommits) {
    // Only the launcher is found here, not the configuration, and that is enough for the install
    // to be kept.
    installer->status.launcherExists = true;
    // A failed phase in the middle is only progress. The install's result depends on the call
    // itself and the inspection after it, so this one still succeeds.
    installer->phases = {Phase(Phase::Case::installing), Phase::failed(Failure(Failure::Case::diskFull)),
                         Phase(Phase::Case::verifyingPresence)};
    EXPECT_EQ(call("bridge.install", Object{{"engine", "claude"}, {"token", "t"}}), NativeJSON());
    // The event carries the phase name alone; the diskFull detail does not appear in it.
    EXPECT_EQ(wire, (std::vector<std::string>{
                        R"(bridge.progress {"engine":"claude","phase":"installing"})",
                        R"(bridge.progress {"engine":"claude","phase":"failed"})",
                        R"(bridge.progress {"engine":"claude","phase":"verifyingPresence"})",
                        "reply bridge.install",
                    }));
    EXPECT_TRUE(called("commit claude"));
    EXPECT_FALSE(installer->open.contains(AgentEngine::claude));
}

TEST_F(BridgeMethodsTest, AFailedInstallIsRolledBackAndAnsweredWithItsCode) {
    struct Case {
        const char* name;
        // Keyed by call text; a call without an entry succeeds.
        std::map<std::string, std::exception_ptr> failures;
        // What the inspection after the install reports as configExists.
        bool found;
        const char* code;
        // Whether the commit is attempted, not whether it succeeds: the failing commit is recorded
        // as a call as well.
        bool commits;
    };
    // The first case has no failing call at all, yet finding nothing afterwards turns it into
    // processFailed. A program's exit status gets a code of its own and keeps its sign, as in -3.
    // When the rollback fails as well, its error replaces downloadFailed in the reply. A bare
    // cancellation error is answered as the failure named cancelled.
    const Case cases[] = {
        {"nothing found afterwards", {}, false, "bridge_install_failed:AgentBridgeInstallFailure.processFailed", false},
        {"the install fails", {{"install codex", error(Failure(Failure::Case::downloadFailed))}}, true,
         "bridge_install_failed:AgentBridgeInstallFailure.downloadFailed", false},
        {"a program exit status", {{"install codex", error(Failure::programFailed(-3))}}, true,
         "bridge_program_failed:-3", false},
        {"the commit fails", {{"commit codex", error(Failure(Failure::Case::configWriteFailed))}}, true,
         "bridge_install_failed:AgentBridgeInstallFailure.configWriteFailed", true},
        {"a failed rollback's error wins",
         {{"install codex", error(Failure(Failure::Case::downloadFailed))},
          {"rollback codex", error(BridgeOwnerNotBuiltError("bridge service manager"))}},
         true, "bridge_install_failed:BridgeOwnerNotBuiltError.bridgeServiceManager", false},
        {"a moved fence is cancelled", {{"install codex", lumorra::core::cancellationError()}}, true,
         "bridge_install_failed:AgentBridgeInstallFailure.cancelled", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, because the checks below look at the last call and search the
        // whole list.
        installer->calls.clear();
        installer->failures = c.failures;
        installer->status.configExists = c.found;
        EXPECT_EQ(call("bridge.install", Object{{"engine", "codex"}, {"token", "t"}}), NativeJSON(c.code));
        // The rollback is the last step in every case, even after a commit that was attempted and
        // failed.
        EXPECT_EQ(installer->calls.back(), "rollback codex");
        EXPECT_EQ(called("commit codex"), c.commits);
    }
}

TEST_F(BridgeMethodsTest, ACancelReachesOnlyTheNewestInstallOfTheEngine) {
    installer->status.configExists = true;
    // Held twice because two installs of codex wait at the same time.
    const auto firstGate = installer->hold("install codex");
    const auto secondGate = installer->hold("install codex");
    const auto first = start("bridge.install", Object{{"engine", "codex"}, {"token", "one"}});
    const auto second = start("bridge.install", Object{{"engine", "codex"}, {"token", "two"}});
    drive();
    // The cancel is answered while both gates are still closed, so it does not wait for the
    // install it cancels.
    EXPECT_EQ(call("bridge.cancel", Object{{"engine", "codex"}}), NativeJSON());
    // A cancel that names an engine stays with that engine's task and leaves the installer's other
    // work alone.
    EXPECT_FALSE(called("cancelAll"));
    firstGate->setValue({});
    secondGate->setValue({});
    drive();
    ASSERT_TRUE(first->done && second->done);
    EXPECT_EQ(first->result, NativeJSON());
    EXPECT_EQ(second->error, "bridge_install_failed:AgentBridgeInstallFailure.cancelled");
    // The counts separate the two installs: the older one commits once, the newer one rolls back
    // once.
    EXPECT_EQ(std::count(installer->calls.begin(), installer->calls.end(), "commit codex"), 1);
    EXPECT_EQ(std::count(installer->calls.begin(), installer->calls.end(), "rollback codex"), 1);

    // With no task of the engine left, a cancel of it does nothing.
    installer->calls.clear();
    EXPECT_EQ(call("bridge.cancel", Object{{"engine", "codex"}}), NativeJSON());
    EXPECT_EQ(installer->calls, std::vector<std::string>{});
}

TEST_F(BridgeMethodsTest, ACancelWithoutAnEngineCancelsEveryTaskAndTheInstallersWork) {
    installer->status.configExists = true;
    // A null engine, null parameters and an empty object all mean every engine. An unknown name
    // such as "x" is not treated this way; it is refused with bridge_engine_invalid.
    for (const NativeJSON& params : {NativeJSON(Object{{"engine", nullptr}}), NativeJSON(), NativeJSON(Object{})}) {
        SCOPED_TRACE(params.toJson().dump());
        installer->calls.clear();
        const auto codexGate = installer->hold("install codex");
        const auto kimiGate = installer->hold("install kimi");
        const auto codex = start("bridge.install", Object{{"engine", "codex"}, {"token", "t"}});
        const auto kimi = start("bridge.install", Object{{"engine", "kimi"}, {"token", "t"}});
        drive();
        EXPECT_EQ(call("bridge.cancel", params), NativeJSON());
        // Opening the gates after the cancel must not revive the installs: both still end as
        // cancelled, and neither commits.
        codexGate->setValue({});
        kimiGate->setValue({});
        drive();
        EXPECT_EQ(codex->error, "bridge_install_failed:AgentBridgeInstallFailure.cancelled");
        EXPECT_EQ(kimi->error, "bridge_install_failed:AgentBridgeInstallFailure.cancelled");
        EXPECT_TRUE(called("cancelAll"));
        EXPECT_FALSE(called("commit codex") || called("commit kimi"));
    }
}

TEST_F(BridgeMethodsTest, ProgramPreparationReportsPhasesAndItsFailures) {
    installer->phases = {Phase(Phase::Case::checkingProgram)};
    EXPECT_EQ(call("bridge.prepareProgram", Object{{"engine", "cursor"}}), NativeJSON());
    EXPECT_EQ(wire, (std::vector<std::string>{R"(bridge.progress {"engine":"cursor","phase":"checkingProgram"})",
                                              "reply bridge.prepareProgram"}));

    // A program's exit status gives the same bridge_program_failed code as in an install, without
    // the method name. Other failures, such as programNotFound, go under
    // bridge_prepareProgram_failed.
    installer->failures["prepareProgram grok"] = error(Failure::programFailed(2));
    EXPECT_EQ(call("bridge.prepareProgram", Object{{"engine", "grok"}}), NativeJSON("bridge_program_failed:2"));
    installer->failures["prepareProgram grok"] = error(Failure(Failure::Case::programNotFound));
    EXPECT_EQ(call("bridge.prepareProgram", Object{{"engine", "grok"}}),
              NativeJSON("bridge_prepareProgram_failed:AgentBridgeInstallFailure.programNotFound"));
    // Preparing a program has no rollback step, so a failure leaves nothing to undo through the
    // installer.
    EXPECT_FALSE(called("rollback grok"));
}

TEST_F(BridgeMethodsTest, TransitionsFinishInRequestOrderAndOutliveAFailure) {
    // Given out of name order on purpose of the check below: pi, claude, antigravity is answered
    // as antigravity, claude, pi.
    installer->suspended = {AgentEngine::pi, AgentEngine::claude, AgentEngine::antigravity};
    installer->receipts = {{AgentEngine::qvt, AgentEngine::codex}, {AgentEngine::kimi}};
    // Holds the first transition, so the sign-in and the second sign-out have to queue behind it.
    const auto gate = installer->hold("signOut a");
    const auto out = start("bridge.signOut", Object{{"accountIdentifier", "a"}});
    const auto in = start("bridge.signIn", Object{{"accountIdentifier", "b"}});
    const auto outAgain = start("bridge.signOut", Object{{"accountIdentifier", "c"}});
    drive();
    EXPECT_FALSE(out->done || in->done || outAgain->done);
    EXPECT_FALSE(called("signIn b"));
    // Set while the call is already waiting, so the sign-out fails only when its gate opens, with
    // the other two still queued.
    installer->failures["signOut a"] = error(NativeFailure("held"));
    gate->setValue({});
    drive();
    EXPECT_EQ(out->error, "bridge_signOut_failed:NativeFailure.NativeFailure");
    // The first set of the receipts is answered as engines and the second as failed, each in name
    // order.
    EXPECT_EQ(in->result, (Object{{"engines", Array{"codex", "qvt"}}, {"failed", Array{"kimi"}}}));
    EXPECT_EQ(outAgain->result, (Object{{"engines", Array{"antigravity", "claude", "pi"}}}));
    const std::vector<std::string> order{"reply bridge.signOut", "reply bridge.signIn", "reply bridge.signOut"};
    // The replies leave in request order, and the failed sign-out does not stop the two behind it.
    EXPECT_EQ(wire, order);
    EXPECT_EQ(std::vector<std::string>(installer->calls.end() - 2, installer->calls.end()),
              (std::vector<std::string>{"signIn b", "signOut c"}));
    // Two of the three transitions succeeded, and the count is two. The refused sign-in below does
    // not raise it.
    EXPECT_EQ(quit->invalidations, 2);

    installer->failures["signIn b"] = error(NativeFailure("refused"));
    EXPECT_EQ(call("bridge.signIn", Object{{"accountIdentifier", "b"}}),
              NativeJSON("bridge_signIn_failed:NativeFailure.NativeFailure"));
    EXPECT_EQ(quit->invalidations, 2);
}

TEST_F(BridgeMethodsTest, ASignOutCancelsEveryInstallBeforeItSuspends) {
    installer->status.configExists = true;
    const auto gate = installer->hold("install opencode");
    const auto install = start("bridge.install", Object{{"engine", "opencode"}, {"token", "t"}});
    drive();
    // Requested while the install still waits at its gate, so the sign-out has a running task to
    // cancel.
    const auto out = start("bridge.signOut", Object{{"accountIdentifier", "a"}});
    gate->setValue({});
    drive();
    EXPECT_EQ(install->error, "bridge_install_failed:AgentBridgeInstallFailure.cancelled");
    EXPECT_EQ(out->result, (Object{{"engines", Array{}}}));
    const auto cancel = std::find(installer->calls.begin(), installer->calls.end(), "cancelAll");
    const auto suspend = std::find(installer->calls.begin(), installer->calls.end(), "signOut a");
    // Also fails when cancelAll was never called: find() then gives end(), which is not less than
    // any position in the list.
    EXPECT_LT(cancel, suspend);
    EXPECT_EQ(quit->invalidations, 1);
}

TEST_F(BridgeMethodsTest, TheDesktopJobStopTakesItsTimeoutAndFirstReport) {
    // Whole numbers are brought into the range 1 to 10000, so 0 and -5 become 1 and 25000 becomes
    // 10000. Values that are not whole numbers, such as 1.5, the text "5" or null, give 10000
    // instead of an error.
    const struct {
        NativeJSON timeout;
        const char* used;
    } timeouts[] = {{0, "shutdown 1"},       {-5, "shutdown 1"},       {500, "shutdown 500"},
                    {25000, "shutdown 10000"}, {1.5, "shutdown 10000"}, {"5", "shutdown 10000"},
                    {nullptr, "shutdown 10000"}};
    for (const auto& t : timeouts) {
        SCOPED_TRACE(t.used);
        quit->calls.clear();
        EXPECT_EQ(call("bridge.stopDesktopJobs", Object{{"timeoutMs", t.timeout}}), NativeJSON());
        EXPECT_EQ(quit->calls, std::vector<std::string>{t.used});
    }
    EXPECT_EQ(call("bridge.stopDesktopJobs", NativeJSON()), NativeJSON());

    // With no report to go by, a stop that returns false gets the general code.
    quit->stops = false;
    EXPECT_EQ(call("bridge.stopDesktopJobs"), NativeJSON("desktop_jobs_stop_unconfirmed"));
    // Of two reports the first decides the code, which is built as desktop_job_, the phase, a
    // colon and the subject.
    quit->reports = {{"ai.lumorra.kimi-bridge", "inspect"}, {"ai.lumorra.qvt-bridge", "stop"}};
    EXPECT_EQ(call("bridge.stopDesktopJobs"), NativeJSON("desktop_job_inspect:ai.lumorra.kimi-bridge"));

    quit->calls.clear();
    EXPECT_EQ(call("bridge.cancelPreparedQuit", Object{{"timeoutMs", 5}}), NativeJSON());
    // The timeout of 5 in the request has no effect; this method passes 30000.
    EXPECT_EQ(quit->calls, std::vector<std::string>{"cancelPreparedQuit 30000"});
}

TEST_F(BridgeMethodsTest, TheReadersAnswerInWireForm) {
    // The impact's engines keep the order they were given, codex before claude, unlike the lists
    // below, which are answered in name order.
    quit->impact = {{"codex", "claude"}, true};
    EXPECT_EQ(call("bridge.quitImpact"), (Object{{"engines", Array{"codex", "claude"}}, {"complete", true}}));

    installer->programs = {AgentEngine::pi, AgentEngine::claude, AgentEngine::antigravity};
    EXPECT_EQ(call("bridge.programs"), NativeJSON(Array{"antigravity", "claude", "pi"}));
    installer->pending = {AgentEngine::cursor, AgentEngine::codex};
    EXPECT_EQ(call("bridge.pendingAdoptions"), NativeJSON(Array{"codex", "cursor"}));

    EXPECT_EQ(call("bridge.updateSnapshot"), NativeJSON(Object{}));
    // One query for each of the nine engines, even though none has a snapshot and the reply is an
    // empty object.
    EXPECT_EQ(std::count_if(installer->calls.begin(), installer->calls.end(),
                            [](const std::string& c) { return c.starts_with("snapshot "); }),
              9);
    // The values are target and running, in that order. Only codex has a snapshot, so only codex
    // appears in the reply.
    installer->snapshots[AgentEngine::codex] = {"2.0.0", "1.9.0"};
    EXPECT_EQ(call("bridge.updateSnapshot"),
              (Object{{"codex", Object{{"target", "2.0.0"}, {"running", "1.9.0"}}}}));

    // Filled by position, in the order of the keys listed in status below. Inserting a field in
    // the middle would shift the values after it.
    installer->status = {true, false, true, "b-1", true, false, true};
    installer->open = {AgentEngine::qvt};
    installer->calls.clear();
    // The number 5 in place of a parameter object is ignored, since an inspection takes no
    // parameters.
    const NativeJSON inspected = call("bridge.inspect", NativeJSON(5));
    const NativeJSON status = Object{{"configExists", true},      {"launcherExists", false},
                                     {"configReadable", true},    {"bridgeId", "b-1"},
                                     {"explicitlyDisconnected", true}, {"lifecycleOwned", false},
                                     {"credentialDeviceMismatch", true}};
    ASSERT_EQ(inspected.objectValue()->size(), 9u);
    for (const AgentEngine engine : kAllAgentEngines) EXPECT_EQ(*inspected.find(rawValue(engine)), status);
    // The calls follow a fixed engine order with claude first and qvt eighth. Only qvt is in the
    // open set, so only its inspection says open.
    EXPECT_EQ(installer->calls[7], "inspect qvt open");
    EXPECT_EQ(installer->calls[0], "inspect claude closed");
    // A status without a bridge id still carries the key, with null as its value.
    EXPECT_EQ(BridgeMethods::localStatusJSON({}).find("bridgeId")->isNull(), true);
}

TEST_F(BridgeMethodsTest, SettlingAdoptionsRollsBackWhenItFails) {
    EXPECT_EQ(call("bridge.settleAdoptions", Object{{"readyEngines", Array{"cursor", "claude"}}}),
              (Object{{"settled", true}}));
    // An empty list is valid and still reaches the installer, as "settle " with nothing after the
    // space. A missing list is an error.
    EXPECT_EQ(call("bridge.settleAdoptions", Object{{"readyEngines", Array{}}}), (Object{{"settled", true}}));
    installer->failures["settle claude"] = error(BridgeOwnerNotBuiltError("bridge service manager"));
    // A failed settlement is answered as settled false and not with an error code, and the
    // adoptions are rolled back before the reply.
    EXPECT_EQ(call("bridge.settleAdoptions", Object{{"readyEngines", Array{"claude"}}}), (Object{{"settled", false}}));
    EXPECT_EQ(installer->calls,
              (std::vector<std::string>{"settle claude,cursor", "settle ", "settle claude", "rollbackAdoptions"}));
}

TEST_F(BridgeMethodsTest, TheOtherMethodsCallTheirWorkAndReportItsFailureByTheGenericRule) {
    const struct {
        const char* method;
        NativeJSON params;
        const char* work;
        // Only the start of the code; the failure's type and case name are added in the checks
        // below.
        const char* code;
    } cases[] = {
        {"bridge.disconnect", Object{{"engine", "cursor"}}, "disconnect cursor", "bridge_disconnect_failed:"},
        {"bridge.refresh", Object{}, "refresh - adopt", "bridge_refresh_failed:"},
        {"bridge.prepareUpdate", Object{{"engine", "codex"}, {"target", "2"}, {"account", "a"}},
         "prepareUpdate codex 2 a", "bridge_prepareUpdate_failed:"},
        {"bridge.activateUpdate", Object{{"engine", "kimi"}, {"target", "2"}, {"account", "a"}},
         "activateUpdate kimi 2 a", "bridge_activateUpdate_failed:"},
        {"bridge.restartPi", Object{}, "restart pi", "bridge_restartPi_failed:"},
        {"bridge.restartOpenCode", Object{}, "restart opencode", "bridge_restartOpenCode_failed:"},
        {"bridge.restartAntigravity", Object{}, "restart antigravity", "bridge_restartAntigravity_failed:"},
        {"bridge.restartQvt", Object{}, "restart qvt", "bridge_restartQvt_failed:"},
        {"bridge.restartKimi", Object{}, "restart kimi", "bridge_restartKimi_failed:"},
        {"bridge.restartGrok", Object{}, "restart grok", "bridge_restartGrok_failed:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        installer->failures.clear();
        installer->calls.clear();
        EXPECT_EQ(call(c.method, c.params), NativeJSON());
        // Compares the whole list, so the method must make this one call and no other.
        EXPECT_EQ(installer->calls, std::vector<std::string>{c.work});
        installer->failures[c.work] = error(Failure(Failure::Case::runtimeMissing));
        EXPECT_EQ(call(c.method, c.params), NativeJSON(std::string(c.code) + "AgentBridgeInstallFailure.runtimeMissing"));
        // The exit status 4 does not appear in the code here. Only bridge.install and
        // bridge.prepareProgram answer with bridge_program_failed and the number.
        installer->failures[c.work] = error(Failure::programFailed(4));
        EXPECT_EQ(call(c.method, c.params), NativeJSON(std::string(c.code) + "AgentBridgeInstallFailure.programFailed"));
    }
    installer->calls.clear();
    EXPECT_EQ(call("bridge.relaunchIdleLegacy",
                   Object{{"grokConnected", false}, {"idle", Array{"codex", "claude"}}, {"busy", Array{}}}),
              NativeJSON());
    // The two spaces enclose the empty busy list. The idle engines are passed on in name order,
    // although codex was given first.
    EXPECT_EQ(installer->calls, std::vector<std::string>{"relaunch claude,codex  disconnected"});
}

// The methods over the built installer, whose job owners are recording doubles.
TEST(BridgeMethodsOverTheInstaller, InstallAndInspectReachTheInstallerAndItsInspector) {
    testing::InstallerHarness harness;
    // The empty deleter leaves ownership with the harness, so the harness must outlive this
    // pointer and the table that holds a copy of it.
    std::shared_ptr<AgentBridgeInstalling> shared(harness.installer.get(), [](AgentBridgeInstalling*) {});
    const NativeMethodTable table =
        BridgeMethods::handlers([shared] { return shared; }, std::make_shared<RecordingQuit>(), harness.runtime.blocking());
    const auto reply = [&](const std::string& method, NativeJSON params) {
        // The request runs on the harness's main executor, while the table was given the blocking
        // one for its work.
        lumorra::testing::TestTask<NativeJSON> task(harness.runtime.main(),
                                                    table.at(method)(std::move(params), NativeEvents{}));
        harness.finish(task);
        return task.error() ? NativeJSON(NativeErrorCode::replyCode(method, task.error())) : task.value();
    };

    // The recording manager writes nothing, so the inspection afterwards finds nothing to keep.
    EXPECT_EQ(reply("bridge.install", Object{{"engine", "codex"}, {"token", "tok"}}),
              NativeJSON("bridge_install_failed:AgentBridgeInstallFailure.processFailed"));
    const std::vector<std::string> calls = harness.manager->script.calls();
    // Stops the test here if the count is wrong, because the next lines index both entries.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].starts_with("installAndEnable(")) << calls[0];
    // The install itself succeeded; it is the empty inspection that leads to the rollback.
    EXPECT_TRUE(calls[1].starts_with("rollback(")) << calls[1];
    EXPECT_FALSE(harness.open(AgentEngine::codex));

    const NativeJSON inspected = reply("bridge.inspect", Object{});
    // Guards the pointer that the following lines dereference.
    ASSERT_NE(inspected.objectValue(), nullptr);
    EXPECT_EQ(inspected.objectValue()->size(), 9u);
    EXPECT_EQ(*inspected.find("codex")->find("configExists"), NativeJSON(false));
    EXPECT_EQ(*inspected.find("codex")->find("bridgeId"), NativeJSON(nullptr));
}

}  // namespace
}  // namespace lumorra::mackit
