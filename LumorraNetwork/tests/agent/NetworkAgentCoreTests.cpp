/*
 * Drives a NetworkAgentCore through its public calls and checks what comes out: frames for the
 * cloud, log lines, account updates and the status JSON. A test usually signs in, starts sessions,
 * feeds in policies, cloud states or peer events, and moves a manual clock to make timers act. The
 * inherited harness holds the state shared within a test: core, ports, clock, keychain and
 * logLines. Its frames() and announced() hand over what has gathered since their last call, so a
 * test calls frames() once to discard start-up frames before the step it checks.
 */
#include "LumorraNetwork/agent/NetworkAgentCore.h"

#include "LumorraNetwork/identity/NetworkIdentityProof.h"
#include "tests/support/AgentCoreHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::accountRequest;
using testing::device;
using Strings = std::vector<std::string>;
using Outbound = NetworkAgentOutbound;

// GoogleTest builds a new fixture object for every test, so no core, clock position or log line
// carries over from one test to the next.
class NetworkAgentCoreTest : public ::testing::Test, public testing::AgentCoreHarness {};

TEST_F(NetworkAgentCoreTest, AFreshCoreIsSignedOutWithNothingToShow) {
    // The default timings are pinned here because later tests rely on them: clock steps such as
    // 29'999 ms and 9'999 ms stop just short of the 30 s lease and the 10 s renewal.
    const NetworkAgentTiming timing;
    EXPECT_EQ((std::vector<std::int64_t>{timing.leaseGraceMs, timing.indicatorWaitMs, timing.acceptWaitMs, timing.renewMs,
                                         timing.connectWaitMs}),
              (std::vector<std::int64_t>{30'000, 10'000, 10'000, 10'000, 30'000}));
    const json expected = {{"ok", true},          {"pid", static_cast<std::int64_t>(::getpid())},
                           {"release", nullptr},  {"cloud", "signed_out"},
                           {"indicator", false},  {"outgoing", json::array()},
                           {"incoming", json::array()}, {"account", nullptr},
                           {"key", nullptr},      {"policy", nullptr}};
    // Comparing the whole object makes an extra or missing status field fail too, not just a wrong
    // value.
    EXPECT_EQ(status(), expected);
    EXPECT_EQ(run(core->cloudState()), NetworkCloudState::signedOut);
    EXPECT_FALSE(run(core->currentAccount()));
}

TEST_F(NetworkAgentCoreTest, TheCloudMustBeTlsOrThisMachine) {
    for (const std::string cloud : {"https://example.com", "http://127.0.0.1:9000", "http://localhost", "ftp://localhost"}) {
        // A new core per address is needed, since setting the same account twice on one core would
        // not announce it again.
        core = make();
        run(core->setAccount(accountRequest("acct-1", cloud)));
        EXPECT_EQ(run(core->currentAccount()), (NetworkAgentAccount{"acct-1", "dev-1", cloud})) << cloud;
        EXPECT_EQ(announced(), Strings{"acct-1"}) << cloud;
    }
    logLines.clear();
    // The upper-case HTTPS address is refused as well, so the scheme is matched by exact case.
    for (const std::string cloud : {"http://example.com", "ftp://example.com", "HTTPS://example.com", "not a url"}) {
        core = make();
        run(core->setAccount(accountRequest("acct-1", cloud)));
        EXPECT_FALSE(run(core->currentAccount())) << cloud;
        EXPECT_TRUE(announced().empty()) << cloud;
        EXPECT_EQ(run(core->cloudState()), NetworkCloudState::signedOut) << cloud;
    }
    // Missing, empty and mistyped values change nothing either.
    for (json request : {json{{"accountId", ""}, {"deviceId", "d"}, {"cloud", "https://c"}},
                         json{{"accountId", "a"}, {"deviceId", 7}, {"cloud", "https://c"}},
                         json{{"accountId", "a"}, {"deviceId", "d"}}, json::array()}) {
        // This still uses the signed-out core left by the loop above, so an account appearing here
        // could only come from one of these malformed requests. The last one is an array rather
        // than an object and must be ignored, not throw.
        run(core->setAccount(request));
        EXPECT_FALSE(run(core->currentAccount()));
    }
    EXPECT_TRUE(logLines.empty());
}

// Five requests for one account give three announcements: the first one, the one that brings
// nk_one and the one that drops it. The two repeats are silent.
TEST_F(NetworkAgentCoreTest, TheSameAccountIsAnnouncedAgainOnlyWhenItsKeyIdChanges) {
    run(core->setAccount(accountRequest()));
    run(core->setAccount(accountRequest()));
    EXPECT_EQ(announced(), Strings{"acct-1"});
    run(core->setAccount(accountRequest("acct-1", "https://cloud.example", "nk_one")));
    run(core->setAccount(accountRequest("acct-1", "https://cloud.example", "nk_one")));
    EXPECT_EQ(announced(), Strings{"acct-1"});
    run(core->setAccount(accountRequest()));  // the key id dropped
    EXPECT_EQ(announced(), Strings{"acct-1"});
    // A changed key id is announced but does not rebuild the cloud client: one client request
    // serves all five calls.
    EXPECT_EQ(ports->controlRequests.size(), 1u);
    EXPECT_EQ(run(core->cloudState()), NetworkCloudState::connecting);
    EXPECT_EQ(run(core->currentControl()), ports->client);

    // Signing out without an account does nothing.
    core = make();
    // The new core shares logLines with the earlier one, so the lines logged so far must go before
    // the empty check means anything.
    logLines.clear();
    run(core->setAccount({{"signedOut", true}}));
    EXPECT_TRUE(announced().empty());
    EXPECT_TRUE(logLines.empty());
}

TEST_F(NetworkAgentCoreTest, ASwitchSignsTheOldAccountOutFirst) {
    signIn("acct-1");
    startSession("s-in", NetworkRole::target);
    startSession("s-out", NetworkRole::source);
    frames();
    logLines.clear();
    // The runtime waits for the next change: it sees the sign-out, and the new account stays for it.
    auto next = start(core->accountUpdates().receive());
    run(core->setAccount(accountRequest("acct-2")));
    ASSERT_TRUE(next.succeeded());
    EXPECT_EQ(next.value(), std::nullopt);
    EXPECT_EQ(announced(), Strings{"acct-2"});
    EXPECT_EQ(ports->peer("s-in")->calls.back(), "close(signed_out)");
    EXPECT_EQ(ports->peer("s-out")->calls.back(), "close(signed_out)");
    // The frames are kept in a variable because a second frames() call would come back empty.
    // Searching them leaves the order of the two closes open.
    const Strings sent = frames();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "close_session(s-in,signed_out)"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "close_session(s-out,signed_out)"), sent.end());
    const auto signedOut = std::find(logLines.begin(), logLines.end(), "cloud state=signed_out");
    ASSERT_NE(signedOut, logLines.end());
    // The search starts at the signed_out line, so it also proves the order: connecting must be
    // logged after the old account has gone.
    EXPECT_NE(std::find(signedOut, logLines.end(), "cloud state=connecting"), logLines.end());
    EXPECT_EQ(run(core->currentAccount())->accountId, "acct-2");
    EXPECT_EQ(status()["incoming"], json::array());
}

TEST_F(NetworkAgentCoreTest, WithoutADeviceKeyTheAccountStaysButTheCloudIsOffline) {
    // The keychain failure hits the key load during sign-in. The core then keeps and announces the
    // account but never asks for a cloud client, which is why the state is offline instead of
    // connecting.
    keychain->failNext(lumorra::testing::KeychainOperation::copy, -25293);
    run(core->setAccount(accountRequest()));
    EXPECT_EQ(logLines, (Strings{"key unavailable", "cloud state=offline"}));
    EXPECT_EQ(announced(), Strings{"acct-1"});
    EXPECT_FALSE(run(core->currentControl()));
    EXPECT_TRUE(ports->controlRequests.empty());
    EXPECT_EQ(status()["key"], nullptr);

    // A cloud client that cannot be made is no client, silently.
    ports->controlFails = true;
    run(core->setAccount(accountRequest("acct-2")));
    EXPECT_FALSE(run(core->currentControl()));
    EXPECT_EQ(run(core->cloudState()), NetworkCloudState::connecting);
}

TEST_F(NetworkAgentCoreTest, AFullPolicyLeasesIncomingWorkForThirtySeconds) {
    signIn();
    const auto in = startSession("s-in", NetworkRole::target);
    const auto out = startSession("s-out", NetworkRole::source);
    frames();
    policy("full");
    EXPECT_EQ(status()["policy"], (json{{"access", "full"}, {"leaseRemainingMs", 30'000}}));
    // One millisecond short of the lease, 30'000 - 29'999 leaves 1 and nothing is closed. The next
    // millisecond ends it.
    clock.advance(29'999ms);
    EXPECT_EQ(status()["policy"]["leaseRemainingMs"], 1);
    EXPECT_TRUE(frames().empty());
    clock.advance(1ms);
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "lease expired"), logLines.end());
    EXPECT_EQ(frames(), (Strings{"close_session(s-in,access_lost)", "session_report(s-in,closed,relay=0,reason=access_lost)"}));
    EXPECT_EQ(in->calls.back(), "close(access_lost)");
    // The lease covers incoming work alone: the outgoing session has seen nothing but its start.
    EXPECT_EQ(out->calls, Strings{"start"});
    // The policy stays; its remaining time never goes below zero.
    clock.advance(60s);
    EXPECT_EQ(status()["policy"], (json{{"access", "full"}, {"leaseRemainingMs", 0}}));

    // A new full policy leases again.
    policy("full");
    // The second policy arrives 20 s into the lease and restarts it. The clock then stands 40 s
    // after the first policy but 20 s after the second, so the count stays at the one expiry from
    // before.
    clock.advance(20s);
    policy("full");
    clock.advance(20s);
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "lease expired"), 1);
}

// No descriptor for the lease's timer or the renewal's, and the machine sleeps past both while they pause to
// try again: the next cloud frame finds the lease lapsed and a renewal due, and acts on both before itself.
TEST_F(NetworkAgentCoreTest, TimersThatCouldNotBeArmedAreActedOnByTheNextEventPastTheirTime) {
    signIn();
    const auto in = startSession("s-in", NetworkRole::target);
    frames();
    // Waits must be refused before the core connects and gets its policy, as those two steps are
    // what arm the renewal and lease timers.
    clock.refuseContinuousWaits(true);
    run(core->cloudStateChanged(NetworkCloudState::connected));
    policy("full");
    // A sleep of 31 s passes both the 10 s renewal and the 30 s lease, yet nothing is sent until
    // an event wakes the core.
    clock.suspend(31s);
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(in->calls, Strings{"start"});

    // The directory change itself sends nothing, so the three frames come from the overdue work:
    // the lease is settled first, then the renewal.
    run(core->receive({NetworkAgentFrame::DirectoryChanged{}}));
    EXPECT_EQ(frames(), (Strings{"close_session(s-in,access_lost)", "session_report(s-in,closed,relay=0,reason=access_lost)",
                                 "renew"}));
    EXPECT_EQ(in->calls.back(), "close(access_lost)");
    // Each acted once: the pauses that were under way find nothing left to do.
    clock.advance(1s);
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "lease expired"), 1);
    // Together with the 1 s above this makes 10 s since the late renewal, so the next one counts
    // from when the renewal was really sent, not from when it was due.
    clock.advance(9s);
    EXPECT_EQ(frames(), Strings{"renew"});
}

TEST_F(NetworkAgentCoreTest, APolicyWithoutFullAccessEndsIncomingSessionsAtOnce) {
    signIn();
    startSession("s-in", NetworkRole::target);
    startSession("s-out", NetworkRole::source);
    frames();
    clock.advance(5s);
    policy("none");
    EXPECT_EQ(frames(), (Strings{"close_session(s-in,access_lost)", "session_report(s-in,closed,relay=0,reason=access_lost)"}));
    clock.advance(1500ms);
    // The remaining time counts from the latest policy, whatever its access: 30'000 - 1'500 =
    // 28'500. The 5 s before it arrived do not count.
    EXPECT_EQ(status()["policy"], (json{{"access", "none"}, {"leaseRemainingMs", 28'500}}));
    EXPECT_EQ(status()["outgoing"].size(), 1u);
}

TEST_F(NetworkAgentCoreTest, WhileConnectedARenewGoesOutEveryTenSeconds) {
    signIn();
    run(core->cloudStateChanged(NetworkCloudState::connected));
    clock.advance(9'999ms);
    EXPECT_TRUE(frames().empty());
    clock.advance(1ms);
    EXPECT_EQ(frames(), Strings{"renew"});
    clock.advance(5s);
    // Reporting connected again must not restart the renewal timer. The next renewal is due 10 s
    // after the last, at 20 s; a restart here would move it to 25 s.
    run(core->cloudStateChanged(NetworkCloudState::connected));  // no new phase
    clock.advance(5s);
    EXPECT_EQ(frames(), Strings{"renew"});
    run(core->cloudStateChanged(NetworkCloudState::offline));
    // Going offline stops the renewals: 60 s would otherwise have brought six.
    clock.advance(60s);
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "cloud state=connected"), 1);
}

TEST_F(NetworkAgentCoreTest, TheKeyIsEnrolledWhenConnectedOrWhenItsIdWasReported) {
    signIn();
    json key = status()["key"];
    EXPECT_EQ(key["keyKind"], "software");
    EXPECT_EQ(key["enrolled"], false);
    const std::string keyId = key["keyId"];
    run(core->cloudStateChanged(NetworkCloudState::connected));
    EXPECT_EQ(status()["key"]["enrolled"], true);
    // Leaving the connected state first makes the reported key id the thing under test: the core's
    // own id counts as enrolled, while a different one does not.
    run(core->cloudStateChanged(NetworkCloudState::offline));
    run(core->setAccount(accountRequest("acct-1", "https://cloud.example", keyId)));
    EXPECT_EQ(status()["key"]["enrolled"], true);
    run(core->setAccount(accountRequest("acct-1", "https://cloud.example", "nk_other")));
    EXPECT_EQ(status()["key"]["enrolled"], false);
    EXPECT_EQ(status()["account"], (json{{"accountId", "acct-1"}, {"deviceId", "dev-1"}}));
}

TEST_F(NetworkAgentCoreTest, TheEnrolmentProofSignsTheDeviceAndKeyAndChangesNothing) {
    // No account is set yet, so the proof is made for whichever account the request names. The
    // checks after it show that neither the account nor the status key was filled in as a side
    // effect.
    const json proof = run(core->enrollProof({{"accountId", "acct-1"}, {"deviceId", "dev-9"}}));
    ASSERT_EQ(proof["ok"], true);
    EXPECT_EQ(proof["keyKind"], "software");
    EXPECT_EQ(proof["keyId"], NetworkIdentityProof::keyId(proof["publicKey"].get<std::string>()));
    EXPECT_TRUE(NetworkIdentityProof::verify(proof["publicKey"].get<std::string>(),
                                             NetworkIdentityProof::enrollMessage("dev-9", proof["publicKey"].get<std::string>()),
                                             proof["signature"].get<std::string>()));
    EXPECT_FALSE(run(core->currentAccount()));
    EXPECT_EQ(status()["key"], nullptr);

    EXPECT_EQ(run(core->enrollProof({{"accountId", "acct-1"}, {"deviceId", ""}})),
              (json{{"ok", false}, {"error", "invalid_request"}}));
    signIn();
    // Once signed in, the request must match both the account and its device: here the account is
    // right but dev-9 is not dev-1.
    EXPECT_EQ(run(core->enrollProof({{"accountId", "acct-1"}, {"deviceId", "dev-9"}})),
              (json{{"ok", false}, {"error", "account_mismatch"}}));
    // The armed failure does not surface, because signing in has already loaded this account's
    // key.
    keychain->failNext(lumorra::testing::KeychainOperation::copy, -25293);
    EXPECT_EQ(run(core->enrollProof({{"accountId", "acct-1"}, {"deviceId", "dev-1"}}))["ok"], true);  // cached
    EXPECT_EQ(run(core->enrollProof({{"accountId", "acct-3"}, {"deviceId", "dev-1"}})),
              (json{{"ok", false}, {"error", "account_mismatch"}}));
    // A new core has no account to mismatch and no loaded key, so the request gets as far as the
    // keychain and reports its failure.
    core = make();
    keychain->failNext(lumorra::testing::KeychainOperation::copy, -25293);
    EXPECT_EQ(run(core->enrollProof({{"accountId", "acct-4"}, {"deviceId", "dev-1"}})),
              (json{{"ok", false}, {"error", "key_unavailable"}}));
}

TEST_F(NetworkAgentCoreTest, ASessionStartsWithTheAccountsKeyAndReportsWhatItsPeerSays) {
    signIn();
    run(core->startSession("s-1", NetworkRole::target, device("d-1", "Laptop"), {}));
    const auto peer = ports->peer("s-1");
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->calls, Strings{"start"});
    EXPECT_EQ(peer->config.role, NetworkRole::target);
    EXPECT_EQ(peer->config.peerKeyId, "nk_keyd-1");
    EXPECT_EQ(peer->config.timing, NetworkPeerTiming{});
    EXPECT_FALSE(peer->config.relayFirst);
    EXPECT_EQ(frames(), Strings{"session_report(s-1,connecting)"});
    EXPECT_EQ(logLines.back(), "session start role=target");

    // The grant sends no report of its own. It shows up as relay=1 in the reports that follow,
    // even while the path is still lan.
    run(peer->ports.event({NetworkPeerEvent::RelayGranted{}}));
    run(peer->ports.event({NetworkPeerEvent::Ready{NetworkPath::lan}}));
    run(peer->ports.event({NetworkPeerEvent::PathChanged{NetworkPath::turn}}));
    EXPECT_EQ(frames(), (Strings{"session_report(s-1,connected,path=lan,relay=1)", "session_report(s-1,connected,path=turn,relay=1)"}));
    // The stream count is read from the peer when status is asked for, so changing it needs no
    // event.
    peer->streams = 2;
    const json entry = status()["incoming"][0];
    EXPECT_EQ(entry, (json{{"deviceId", "d-1"}, {"name", "Laptop"}, {"sessionId", "s-1"}, {"state", "connected"}, {"path", "turn"},
                           {"streams", 2}}));

    // Its signals go to the cloud in a frame of the session; relays come from the account's client.
    run(peer->ports.sendSignal({protocol::RemoteSignalMessage::Close{"x"}}));
    EXPECT_EQ(frames(), Strings{"signal(s-1)"});
    ports->client->relays = {{{"turn:relay.example"}, "u", "p"}};
    EXPECT_EQ(run(peer->ports.requestRelay()).size(), 1u);
    EXPECT_EQ(ports->client->relayRequests, Strings{"s-1"});

    // The peer closing itself ends the session without asking the cloud to close it.
    run(peer->ports.event({NetworkPeerEvent::Closed{"idle"}}));
    EXPECT_EQ(frames(), Strings{"session_report(s-1,closed,path=turn,relay=1,reason=idle)"});
    EXPECT_EQ(logLines.back(), "session end role=target reason=idle streams=0");
    EXPECT_EQ(status()["incoming"], json::array());
}

TEST_F(NetworkAgentCoreTest, ASessionWithoutKeyOrClientIsRefusedAndAFailedStartIsNetworkLost) {
    // With nobody signed in the cloud is told to close the session, but no session_report is sent,
    // since no session or peer was ever made.
    run(core->startSession("s-1", NetworkRole::target, device("d-1"), {}));
    EXPECT_EQ(frames(), Strings{"close_session(s-1,unenrolled)"});
    EXPECT_TRUE(ports->peers.empty());

    signIn();
    // The failure strikes after the connecting report has gone out, so the core must undo a
    // session the cloud already knows: it closes the peer, asks the cloud to close and reports the
    // end.
    ports->nextStartFailure = std::make_exception_ptr(core::Error("start_failed"));
    run(core->startSession("s-2", NetworkRole::source, device("d-2"), {}));
    EXPECT_EQ(frames(), (Strings{"session_report(s-2,connecting)", "close_session(s-2,network_lost)",
                                 "session_report(s-2,closed,relay=0,reason=network_lost)"}));
    EXPECT_EQ(ports->peer("s-2")->calls, (Strings{"start", "close(network_lost)"}));
    EXPECT_EQ(status()["outgoing"], json::array());
}

TEST_F(NetworkAgentCoreTest, StatusListsSessionsOldestFirstWithTheOutgoingCounters) {
    signIn();
    // The ids sort the opposite way to the start times, so a list ordered by session id would
    // fail. The 1 s step gives the two sessions different start times.
    run(core->startSession("z-late", NetworkRole::source, device("d-1"), {}));
    clock.advance(1s);
    run(core->startSession("a-later", NetworkRole::source, device("d-2"), {}));
    const json outgoing = status()["outgoing"];
    ASSERT_EQ(outgoing.size(), 2u);
    EXPECT_EQ(outgoing[0]["sessionId"], "z-late");
    EXPECT_EQ(outgoing[1]["sessionId"], "a-later");
    EXPECT_EQ(outgoing[0]["bytesSent"], 0);
    EXPECT_EQ(outgoing[0]["bytesReceived"], 0);
    EXPECT_EQ(outgoing[0]["name"], nullptr);
    EXPECT_EQ(outgoing[0]["path"], nullptr);

    run(core->networkChanged());
    EXPECT_EQ(ports->peer("z-late")->calls.back(), "networkChanged");
    EXPECT_EQ(ports->peer("a-later")->calls.back(), "networkChanged");
}

TEST_F(NetworkAgentCoreTest, RememberedPathsAreReadWholeOrNotAtAll) {
    const auto file = home.path() / "paths.json";
    std::ofstream(file) << R"({"d-turn":"turn","d-lan":"lan"})";
    core = make(file);
    EXPECT_EQ(run(core->rememberedPaths()),
              (std::map<std::string, NetworkPath>{{"d-turn", NetworkPath::turn}, {"d-lan", NetworkPath::lan}}));
    signIn();
    run(core->startSession("s-1", NetworkRole::source, device("d-turn"), {}));
    // A remembered turn path makes the next session to that device try the relay first; a
    // remembered lan path does not.
    EXPECT_TRUE(ports->peer("s-1")->config.relayFirst);
    run(core->startSession("s-2", NetworkRole::source, device("d-lan"), {}));
    EXPECT_FALSE(ports->peer("s-2")->config.relayFirst);

    // One bad entry discards the good ones beside it: the valid "a" is lost along with the unknown
    // "satellite". A repeated key is refused as well, rather than letting one of its values win.
    for (const char* text : {R"({"a":"lan","b":"satellite"})", R"({"a":1})", "[]", "{", R"({"a":"lan","a":"turn"})"}) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_TRUE(run(make(file)->rememberedPaths()).empty()) << text;
    }
    EXPECT_TRUE(run(make(home.path() / "missing.json")->rememberedPaths()).empty());

    // This core gets no paths file and the device is a new one, so relayFirst can only come from
    // the forced setting.
    forceRelay = true;
    core = make();
    signIn();
    run(core->startSession("s-3", NetworkRole::source, device("new"), {}));
    EXPECT_TRUE(ports->peer("s-3")->config.relayFirst);
}

// The file is read only as the regular file of bounded size it must be: a link to a good file, a FIFO
// (which nobody writes: a plain open would wait for a writer) and a file past 1 MiB all leave the map empty.
TEST_F(NetworkAgentCoreTest, RememberedPathsComeOnlyFromARegularFileOfBoundedSize) {
    const auto good = home.path() / "good.json";
    std::ofstream(good) << R"({"d-turn":"turn"})";
    const auto file = home.path() / "paths.json";
    std::filesystem::create_symlink(good, file);
    EXPECT_TRUE(run(make(file)->rememberedPaths()).empty());

    // This removes the link, not the good file it points to. The name must be free, as mkfifo
    // fails on an existing path.
    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_TRUE(run(make(file)->rememberedPaths()).empty());

    std::filesystem::remove(file);
    // The padding keeps the JSON valid, so size is the one reason to refuse it: 16 characters,
    // 1'048'576 spaces and the closing brace make 1'048'593 bytes, 17 over the limit.
    std::ofstream(file) << R"({"d-turn":"turn")" << std::string(1'048'576, ' ') << "}";
    EXPECT_TRUE(run(make(file)->rememberedPaths()).empty());
}

TEST_F(NetworkAgentCoreTest, IsReasonTakesOneToFortyLowerCaseLettersAndUnderscores) {
    EXPECT_TRUE(NetworkAgentCore::isReason("link_disabled"));
    EXPECT_TRUE(NetworkAgentCore::isReason(std::string(40, 'a')));
    // Length 41 sits just past the limit and the empty string just below it. The others each hold
    // one character outside the set: a capital, a space, a hyphen or a digit.
    for (const std::string& text : {std::string(), std::string(41, 'a'), std::string("Upper"), std::string("a b"),
                                   std::string("a-b"), std::string("a1")}) {
        EXPECT_FALSE(NetworkAgentCore::isReason(text)) << text;
    }
}

}  // namespace
}  // namespace lumorra::network
