/*
 * Drives HostControlPlaneCoordinator through two set-ups: a real HTTP client talking to a loopback
 * server with scripted answers, and an in-process service that records the arguments it is handed.
 * On the HTTP side a signed call reads the credential, asks for a challenge, signs it and then
 * sends its own request, and the tests follow that path in the recorded requests and signed
 * messages. Waiting points are held with promises, so a test can switch the account in the middle
 * and then let the call go on. The coroutines run on the fixture's io_context and advance while
 * the test drives it, whereas the loopback answers are picked on another thread under a mutex. The
 * fixtures activate an account while they are built, because a signed call without one is refused.
 */
#include "LumorraRemoteMac/controlplane/HostControlPlaneCoordinator.h"

#include "LumorraRemoteMac/agentcontrol/HostControlPlaneAgentCloud.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraRemoteMac/controlplane/HostCapabilityProfile.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneMetadataServing.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneClient.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneWire.h"
#include "LumorraRemoteMac/identity/HostFileKeychain.h"
#include "LumorraRemoteMac/identity/HostIdentityStore.h"
#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"
#include "LumorraCore/crypto/X25519.h"
#include "LumorraPlatform/testing/desktop/FixedDesktopPictureSource.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "tests/enrollment/EnrollmentTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <variant>

namespace lumorra::host {

// Runs the coordinator's common course with a signed request of the test's own through the client.
struct HostControlPlaneCoordinatorTestAccess {
    using Proven = HostControlPlaneCoordinator::Proven;

    // A plain function, not a coroutine: it hands back the awaitable of signedCourse. The lambda
    // keeps client by reference, so client must outlive that awaitable. The Proven it yields holds
    // the credential, context and proof used, so a test can compare what was signed with what was
    // posted.
    static core::asio::awaitable<Proven> signedPost(HostControlPlaneCoordinator& coordinator,
                                                    HostControlPlaneClient& client) {
        auto call = [&client](const Proven& proven) -> core::asio::awaitable<void> {
            nlohmann::json body{{"probe", true}};
            // Puts the proof into the body itself, which is how the server-side record comes to
            // show the signature and challengeId that a test reads back.
            HostControlPlaneWire::addProof(body, proven.proof);
            co_await client.post("/api/v1/remote-host/presence/leave", body, std::chrono::seconds(15),
                                 HostControlPlaneStatusMode::mapped, {});
        };
        return coordinator.signedCourse({}, call);
    }
};

namespace {

using namespace std::chrono_literals;
using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::RecordedRequest;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;
using lumorra::testing::errorCode;
using testing::answer;
using testing::finished;
using Access = HostControlPlaneCoordinatorTestAccess;
using Bytes = std::vector<std::uint8_t>;

// The account that the fixtures activate at the start; the one below takes over when a test
// switches accounts in the middle of a call.
const std::string kOwnerA(64, 'a');
const std::string kOwnerB(64, 'b');
const std::string kMachine(64, '0');
// The id is in lower case on purpose: several tests pass the same UUID in upper case to show where
// ids are compared as text and where case is ignored. Version 3 lets tests use 2 and 4 as versions
// that do not match.
const HostCredential kCredential{"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70", 3, "Studio Mac"};
constexpr std::string_view kAuthPath = "/api/v1/remote-host/auth/start";
constexpr std::string_view kLeavePath = "/api/v1/remote-host/presence/leave";

// Repeats whole units, not bytes: a three-byte character repeated 16 times gives 16 characters in
// 48 bytes. Zero gives an empty string.
std::string repeated(std::string_view unit, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += unit;
    return text;
}

// The real store (over files in the temporary home) whose credential reads and signatures are recorded
// and can be held until released; the credential answered and a fixed signature can be set.
class RecordingIdentityStore final : public HostIdentitySigner {
public:
    explicit RecordingIdentityStore(std::shared_ptr<HostIdentityStore> store) : store_(std::move(store)) {}

    // Goes to the real store, so the public key a test gets here belongs to the key that signs in
    // sign() below.
    core::asio::awaitable<HostIdentity> loadOrCreate(HostIdentityAccountContext context) override {
        return store_->loadOrCreate(std::move(context));
    }
    // Records the message before any wait, so a test that sees a new entry knows the call has
    // reached the signer and is stopped at the hold. A fixed signature bypasses the real store;
    // otherwise the store signs and its errors pass through to the caller.
    core::asio::awaitable<Bytes> sign(Bytes message, HostIdentityAccountContext context) override {
        messages.push_back(message);
        // The exchange empties the slot before waiting, so one hold stops one call and the next
        // signature goes straight through.
        if (auto hold = std::exchange(signHold_, nullptr)) co_await hold->get();
        if (fixedSignature) co_return *fixedSignature;
        co_return co_await store_->sign(std::move(message), std::move(context));
    }
    // Answers from boundCredential instead of the real store and ignores the context, so an
    // account check seen by a test is the coordinator's own. The counter goes up before the hold,
    // and the value is read after it, so a change made during the hold is what the caller gets.
    core::asio::awaitable<std::optional<HostCredential>> credential(HostIdentityAccountContext) override {
        ++credentialReads;
        if (auto hold = std::exchange(credentialHold_, nullptr)) co_await hold->get();
        co_return boundCredential;
    }
    core::asio::awaitable<void> bindCredential(HostCredential credential, HostIdentityAccountContext context) override {
        return store_->bindCredential(std::move(credential), std::move(context));
    }

    // hold_ keeps the promise reachable after the call has taken it out of credentialHold_. There
    // is one hold_ for both kinds, so a second hold replaces the first and release() can then no
    // longer reach the earlier one.
    void holdNextCredential() { credentialHold_ = hold_ = std::make_shared<core::Promise<std::monostate>>(); }
    void holdNextSign() { signHold_ = hold_ = std::make_shared<core::Promise<std::monostate>>(); }
    // Needs a hold made earlier, since hold_ starts out null. Each hold can be released once,
    // because a promise takes a single value.
    void release() { hold_->setValue({}); }

    // Reset it to play a host that has no credential yet.
    std::optional<HostCredential> boundCredential = kCredential;
    std::optional<Bytes> fixedSignature;
    // Messages in the order they were handed over for signing, including those whose signature was
    // then held, replaced or refused.
    std::vector<Bytes> messages;
    int credentialReads = 0;

private:
    std::shared_ptr<HostIdentityStore> store_;
    std::shared_ptr<core::Promise<std::monostate>> hold_, credentialHold_, signHold_;
};

class HostControlPlaneCoordinatorTest : public ::testing::Test {
protected:
    // The member initializers have already run at this point, so the store is active for kOwnerA.
    // The coordinator keeps an active account of its own and has to be given the same context at
    // the end of this body.
    HostControlPlaneCoordinatorTest() {
        // Called on a server thread while the test thread drives io, hence the mutex around the
        // shared answer and gate.
        server.setResponder([this](const RecordedRequest& request) {
            // The gate is copied under the lock and waited on after it is released. Waiting with
            // the mutex held would block test code that needs the mutex. The answer is picked
            // before the wait, so changing authAnswer does not affect a request that is already
            // held.
            std::shared_future<void> gate;
            ScriptedResponse response;
            {
                std::scoped_lock lock(mutex);
                gate = authGate;
                response = request.target == kAuthPath ? authAnswer : answer(200, R"({"ok":true})");
            }
            if (request.target == kAuthPath && gate.valid()) gate.wait();
            return response;
        });
        finished(io, coordinator->activateAccount(context));
    }

    // Stays in force for later challenge requests until it is replaced.
    void answerChallenge(const HostAuthenticationChallenge& challenge) {
        std::scoped_lock lock(mutex);
        authAnswer = answer(200, HostControlPlaneWire::encodeChallenge(challenge));
    }
    // Challenge answers wait until the returned promise is set.
    std::promise<void> holdChallenges() {
        // The caller must keep the promise: destroying it unset also makes the future ready, and
        // the held answers would go out early. After the release the gate stays in place, but
        // waiting on it returns at once; a test clears it to go back to ungated answers.
        std::promise<void> release;
        std::scoped_lock lock(mutex);
        authGate = release.get_future().share();
        return release;
    }
    // Compares the whole request target and keeps the order of the server's record. The list
    // covers the entire test, so loops compare it with an earlier size instead of expecting a
    // fixed count.
    std::vector<RecordedRequest> requestsTo(std::string_view path) const {
        std::vector<RecordedRequest> found;
        for (auto& request : server.requests()) {
            if (request.target == path) found.push_back(request);
        }
        return found;
    }
    // Runs the probe to its end and returns the task, so the caller can look at either the value
    // or the error.
    TestTask<Access::Proven> signedPost() { return finished(io, Access::signedPost(*coordinator, *client)); }
    HostIdentityAccountContext activateStore(const std::string& owner) {
        return finished(io, store->activateAccount(owner)).value();
    }

    // Members are built in this order and later initializers use earlier ones: the store needs
    // home and io, recording needs the store, both clients need the server and session, and
    // context runs a store coroutine on io. Moving one above what it uses would touch an object
    // that does not exist yet.
    lumorra::testing::TemporaryHome home;
    boost::asio::io_context io;
    LoopbackHttpServer server;
    std::mutex mutex;
    // A challenge just inside the limits: the id has 16 characters, the fewest accepted, the
    // challenge text has one, and expiresAt is 1, the smallest accepted value.
    ScriptedResponse authAnswer = answer(200, R"({"id":"0123456789abcdef","challenge":"c","expiresAt":1})");
    std::shared_future<void> authGate;

    core::HttpClient session{core::HttpClient::Options{}};
    // A real store with software keys and files in the temporary home, so signatures can be
    // checked against a real public key and each test starts with no saved identity.
    std::shared_ptr<HostIdentityStore> store = std::make_shared<HostIdentityStore>(
        std::make_shared<HostFileKeychain>(home.path() / "identity", io.get_executor()),
        std::make_shared<SoftwareHostSigningKeyFactory>(), io.get_executor(), [] { return std::optional(kMachine); });
    std::shared_ptr<RecordingIdentityStore> recording = std::make_shared<RecordingIdentityStore>(store);
    // A second client on the same server, used by the test for its own probe request. The
    // coordinator owns a separate one for the challenge, and the server's record shows the
    // requests of both.
    std::shared_ptr<HostControlPlaneClient> client = std::make_shared<HostControlPlaneClient>(
        server.url("/"), nullptr, session, [] { return std::optional<std::string>(); });
    // Gets the recording wrapper, not the store, so credential reads and signatures pass through
    // the counters and holds.
    std::shared_ptr<HostControlPlaneCoordinator> coordinator = std::make_shared<HostControlPlaneCoordinator>(
        recording, std::make_unique<HostControlPlaneClient>(server.url("/"), nullptr, session,
                                                             [] { return std::optional<std::string>(); }),
        io.get_executor());
    HostIdentityAccountContext context = activateStore(kOwnerA);
};

// The id must have 16 to 64 characters, the challenge 1 to 256, and expiresAt must be above zero.
// A challenge outside these limits is refused before the signer sees it.
TEST_F(HostControlPlaneCoordinatorTest, ChallengesOutOfBoundsAreRefusedBeforeSigning) {
    const std::string threeBytes = "\xE2\x82\xAC";  // one character
    const std::string id16(16, 'i');
    struct Case {
        HostAuthenticationChallenge challenge;
        std::string code;
    };
    // Limits count visible characters. The last row repeats an "e" with ten two-byte accents 200
    // times: 200 characters, within the limit of 256, but 21 x 200 = 4200 bytes, which is over
    // 4096. It therefore passes the limits check, reaches the signer and fails there with a
    // different code.
    const Case cases[] = {
        {{std::string(15, 'i'), "c", 1}, "remote_host_control_invalid_response"},
        {{std::string(65, 'i'), "c", 1}, "remote_host_control_invalid_response"},
        {{id16, "", 1}, "remote_host_control_invalid_response"},
        {{id16, std::string(257, 'c'), 1}, "remote_host_control_invalid_response"},
        {{id16, "c", 0}, "remote_host_control_invalid_response"},
        {{id16, "c", -1}, "remote_host_control_invalid_response"},
        {{id16, "c", 1}, "no error"},
        {{std::string(64, 'i'), std::string(256, 'c'), 1}, "no error"},
        {{repeated(threeBytes, 16), "c", 1}, "no error"},
        // Characters of many bytes each: within the bounds, but the message is over 4096 bytes.
        {{id16, repeated("e" + repeated("\xCC\x81", 10), 200), 1}, "remote_host_identity_invalid_challenge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge.id + " / " + std::to_string(c.challenge.challenge.size()));
        // The recorder lives across the rows, so it is emptied to make the count below belong to
        // this row.
        recording->messages.clear();
        answerChallenge(c.challenge);
        EXPECT_EQ(errorCode(signedPost().error()), c.code);
        // A refusal by the limits leaves no message. The other rows leave one, including the
        // oversized one, because the recorder notes a message before the store looks at it.
        EXPECT_EQ(recording->messages.size(), c.code == "remote_host_control_invalid_response" ? 0u : 1u);
    }
}

// Checks the exact bytes that are signed, the body of the challenge request and the text form of
// the signature as it arrives at the server.
TEST_F(HostControlPlaneCoordinatorTest, SignsTheMessageAndSendsTheSignatureAsUnpaddedBase64Url) {
    answerChallenge({"0123456789abcdef", "ch", 1});
    const Access::Proven proven = signedPost().value();
    EXPECT_EQ(proven.credential, kCredential);
    EXPECT_EQ(proven.context, context);
    ASSERT_EQ(recording->messages.size(), 1u);
    // Four fields separated by zero bytes: the label, the id, the challenge and expiresAt in
    // decimal. The zeros are added as single characters because a C string literal would be cut at
    // the first one, and "\0" followed by the digit 1 in one literal would be read as a single
    // octal escape.
    const std::string expected = std::string("lumorra-remote-host-auth-v1") + '\0' + "0123456789abcdef" + '\0' + "ch" +
                                 '\0' + "1";
    EXPECT_EQ(recording->messages[0], Bytes(expected.begin(), expected.end()));
    // Takes the public key from the real store and verifies the signature over the recorded bytes,
    // which shows that the proof carries a signature of this very message and not merely some
    // value.
    const auto publicKey = core::P256PublicKey::fromX963(finished(io, store->loadOrCreate(context)).value().publicKey);
    EXPECT_TRUE(publicKey.verify(recording->messages[0], proven.proof.signature));
    // Compares the whole object, so an extra field in the challenge request fails the test as well
    // as a missing one.
    EXPECT_EQ(nlohmann::json::parse(requestsTo(kAuthPath).at(0).body),
              nlohmann::json({{"hostId", kCredential.hostId}, {"credentialVersion", 3}}));

    // A DER signature whose standard base64 is "MAb7/7/7/w==".
    recording->fixedSignature = Bytes{0x30, 0x06, 0xFB, 0xFF, 0xBF, 0xFB, 0xFF};
    ASSERT_TRUE(signedPost().succeeded());
    // The first signedPost of this test also reached this path, so the last request is the one
    // with the fixed signature.
    const auto sent = nlohmann::json::parse(requestsTo(kLeavePath).back().body);
    // Seven bytes encode to ten base64 digits and two padding signs. Each "/" becomes "_" and the
    // padding is dropped, so "MAb7/7/7/w==" is sent as "MAb7_7_7_w".
    EXPECT_EQ(sent["signature"], "MAb7_7_7_w");
    EXPECT_EQ(sent["challengeId"], "0123456789abcdef");
}

// Two different refusals without network traffic: a missing credential counts as rejected, a
// missing account as an account change.
TEST_F(HostControlPlaneCoordinatorTest, WithoutAContextOrACredentialNothingIsSent) {
    recording->boundCredential.reset();
    EXPECT_EQ(errorCode(signedPost().error()), "remote_host_control_rejected");
    EXPECT_TRUE(server.requests().empty());

    recording->boundCredential = kCredential;
    finished(io, coordinator->deactivateAccount(context));
    // The first half has read the credential once, so the counter is reset. It then stays at zero,
    // which shows that the active account is checked before the credential is read.
    recording->credentialReads = 0;
    EXPECT_EQ(errorCode(signedPost().error()), "remote_host_identity_account_changed");
    EXPECT_EQ(recording->credentialReads, 0);
    EXPECT_TRUE(server.requests().empty());
}

// A signed call has three waits, and the account may change during each. The loop stops the call
// at one wait per turn, switches the account, lets it go on and expects the same error, with
// nothing sent to the leave path.
TEST_F(HostControlPlaneCoordinatorTest, AnActivationDuringAnyWaitFailsTheProof) {
    for (const std::string wait : {"credential", "challenge", "sign"}) {
        SCOPED_TRACE(wait);
        recording->messages.clear();
        recording->credentialReads = 0;
        // The turn before ended with kOwnerB active, so the first account is restored to give this
        // call a valid start.
        finished(io, coordinator->activateAccount(context));
        // Challenge requests add up over the turns, so arrival is noticed as growth over this
        // number.
        const std::size_t challengesBefore = requestsTo(kAuthPath).size();
        std::promise<void> challengeRelease;
        if (wait == "credential") recording->holdNextCredential();
        if (wait == "challenge") challengeRelease = holdChallenges();
        if (wait == "sign") recording->holdNextSign();

        // Started but not run to its end; runUntil below moves it forward to the hold. Using
        // signedPost() here would wait for a call that cannot finish.
        TestTask<Access::Proven> task(io.get_executor(), Access::signedPost(*coordinator, *client));
        // Each condition becomes true before the matching hold is released, so the switch that
        // follows falls inside the wait. Switching earlier would exercise the check at the start
        // of the call instead. The switch is made in the coordinator alone; the store stays on the
        // first account and can still sign.
        testing::runUntil(io, [&] {
            if (wait == "credential") return recording->credentialReads > 0;
            if (wait == "challenge") return requestsTo(kAuthPath).size() > challengesBefore;
            return !recording->messages.empty();
        });
        // Another account (or the same account activated again) takes over while the proof waits.
        finished(io, coordinator->activateAccount(HostIdentityAccountContext{kOwnerB, core::Uuid::random()}));
        // The challenge wait blocks a server thread on a std::promise, while the other two are
        // promises awaited on io, hence the two ways to release. Clearing the gate does not
        // disturb the held request, which has its own copy.
        if (wait == "challenge") {
            challengeRelease.set_value();
            std::scoped_lock lock(mutex);
            authGate = {};
        } else {
            recording->release();
        }
        testing::runUntil(io, [&] { return task.done(); });
        EXPECT_EQ(errorCode(task.error()), "remote_host_identity_account_changed");
        // A switch during the credential or challenge wait stops the call before signing. In the
        // sign turn the message was already recorded when the switch came, so one is present, and
        // its signature goes unused.
        EXPECT_EQ(recording->messages.size(), wait == "sign" ? 1u : 0u);
        // This list covers all turns so far, so it also proves that the earlier turns sent nothing
        // late.
        EXPECT_TRUE(requestsTo(kLeavePath).empty());
    }
}

TEST_F(HostControlPlaneCoordinatorTest, DeactivationClearsOnlyTheEqualContext) {
    // Same owner but a different random id: contexts are compared as a whole, so a late
    // deactivation left over from an earlier activation does not end the current one.
    const HostIdentityAccountContext stale{kOwnerA, core::Uuid::random()};
    finished(io, coordinator->deactivateAccount(stale));
    EXPECT_TRUE(signedPost().succeeded());
    finished(io, coordinator->deactivateAccount(context));
    EXPECT_EQ(errorCode(signedPost().error()), "remote_host_identity_account_changed");
}

// savedCredentialRejected asks for a challenge with a saved credential and answers true just for a
// definite refusal by the service. Network failures, server errors and cancellation give false, so
// that a passing problem does not count as a revoked credential.
TEST_F(HostControlPlaneCoordinatorTest, OnlyARevokedCredentialCountsAsRejected) {
    struct Case {
        ScriptedResponse response;
        bool rejected;
    };
    // Leaves the request unanswered; it is used at the end of the test, to cancel a call that is
    // still in flight.
    ScriptedResponse held;
    held.kind = ScriptedResponse::Kind::hold;
    // The code in the body decides, not the status alone: 401 with invalid_host_credential counts
    // as rejected, 401 with an empty body does not. A normal challenge means that the credential
    // was accepted.
    const Case cases[] = {
        {answer(401, R"({"error":"invalid_host_credential"})"), true},
        {answer(403, R"({"error":"remote_host_revoked"})"), true},
        {answer(401, ""), false},
        {answer(500, ""), false},
        {answer(200, R"({"id":"0123456789abcdef","challenge":"c","expiresAt":1})"), false},
    };
    finished(io, coordinator->deactivateAccount(context));  // the active account plays no part
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response.status);
        {
            std::scoped_lock lock(mutex);
            authAnswer = c.response;
        }
        EXPECT_EQ(finished(io, coordinator->savedCredentialRejected(kCredential)).value(), c.rejected);
    }
    // The check ends with the challenge answer. Even the row that received a valid challenge
    // signed nothing.
    EXPECT_TRUE(recording->messages.empty());

    // A coordinator whose server port refuses connections, so the request fails without an HTTP
    // status.
    HostControlPlaneCoordinator unreachable(
        recording,
        std::make_unique<HostControlPlaneClient>(
            "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::refusingPort()) + "/", nullptr, session),
        io.get_executor());
    EXPECT_FALSE(finished(io, unreachable.savedCredentialRejected(kCredential)).value());

    {
        std::scoped_lock lock(mutex);
        authAnswer = held;
    }
    // The rows above have already sent challenge requests, so the new one is recognised by growth.
    // Cancelling before it arrives would not test a request in flight.
    const std::size_t before = requestsTo(kAuthPath).size();
    TestTask<bool> cancelled(io.get_executor(), coordinator->savedCredentialRejected(kCredential));
    testing::runUntil(io, [&] { return requestsTo(kAuthPath).size() > before; });
    cancelled.cancel();
    testing::runUntil(io, [&] { return cancelled.done(); });
    // Cancellation comes back as an ordinary false, not as an error, so the value can be read
    // directly.
    EXPECT_FALSE(cancelled.value());
}

// Presence against a scripted service: a signer that signs anything for the fixed credential, and a
// service whose presence answers can be held or made to fail.
class FixedSigner final : public HostIdentitySigner {
public:
    // The signer ignores the context in all its methods, so account refusals in the tests that use
    // it come from the coordinator's own checks. The signature bytes are fixed and are not
    // verified by the service below.
    core::asio::awaitable<HostIdentity> loadOrCreate(HostIdentityAccountContext) override { co_return HostIdentity{}; }
    core::asio::awaitable<Bytes> sign(Bytes, HostIdentityAccountContext) override { co_return Bytes{0x30, 0x01}; }
    core::asio::awaitable<std::optional<HostCredential>> credential(HostIdentityAccountContext) override {
        co_return kCredential;
    }
    core::asio::awaitable<void> bindCredential(HostCredential, HostIdentityAccountContext) override { co_return; }
};

// Takes the place of the client and the server together: it records arguments and answers from its
// fields. Overriding some overloads of publishPresence and claimSession would hide the inherited
// ones of the same name, hence the using declarations.
class PresenceService : public HostControlPlaneMetadataServing {
public:
    using HostControlPlaneMetadataServing::publishPresence;
    using HostControlPlaneServing::claimSession;

    struct Sent {
        std::string appVersion, capabilityDigest, connectionGeneration;
        std::optional<std::string> hardwareName;
        std::vector<std::string> features;
    };

    // Names the fixed credential's host and version by default, so it is accepted. Tests change
    // one field to make it foreign.
    HostPresenceReceipt receipt{kCredential.hostId, kCredential.credentialVersion, 1, std::nullopt, std::nullopt,
                                std::nullopt};
    std::optional<std::string> failure;                          // the presence call fails with this code
    // claimAgentSession waits for it too. Unlike the holds in RecordingIdentityStore it stays set
    // after a call has used it, until the test replaces or resets it.
    std::shared_ptr<core::Promise<std::monostate>> hold;         // the presence answer waits for it
    std::vector<Sent> sent;
    int leaves = 0;
    HostSessionClaim claim;
    std::vector<std::pair<std::int64_t, std::vector<std::string>>> claims;
    std::vector<std::string> decisions;
    std::vector<std::pair<std::string, std::optional<std::string>>> reports;
    std::vector<std::string> agentClaims, agentReports;
    // The first replaces the session id in the answer to an agent claim, which otherwise repeats
    // the id that was asked for. The second is returned by reportAgentState as the reason why the
    // session is closed; none means no closing.
    std::optional<std::string> agentAnswerId, agentClosed;
    // Zero at the end of a test proves that the coordinator did not even begin a proof.
    int challenges = 0;

    core::asio::awaitable<HostAuthenticationChallenge> startAuthentication(HostCredential) override {
        ++challenges;
        co_return HostAuthenticationChallenge{"0123456789abcdef", "c", 1};
    }
    // The two shorter overloads mark the test as failed but still return a receipt, so the rest of
    // the test runs on. The coordinator is expected to use the longest form, the one that carries
    // the feature list.
    core::asio::awaitable<HostPresenceReceipt> publishPresence(HostAuthenticationProof, std::string, std::string,
                                                               std::string, bool, HostPresenceAvailability) override {
        ADD_FAILURE() << "the form without metadata was used";
        co_return receipt;
    }
    core::asio::awaitable<HostPresenceReceipt> publishPresence(HostAuthenticationProof, std::string, std::string,
                                                               std::string, bool, HostPresenceAvailability,
                                                               std::optional<std::string>, std::optional<std::string>,
                                                               std::optional<std::string>) override {
        ADD_FAILURE() << "the form without features was used";
        co_return receipt;
    }
    core::asio::awaitable<HostPresenceReceipt> publishPresence(HostAuthenticationProof, std::string appVersion,
                                                               std::string capabilityDigest,
                                                               std::string connectionGeneration, bool,
                                                               HostPresenceAvailability,
                                                               std::optional<std::string> hardwareName,
                                                               std::optional<std::string>, std::optional<std::string>,
                                                               std::vector<std::string> features) override {
        // Recorded before the hold and the failure, so held and failed attempts show up in sent as
        // well. A test waits for this entry to know that the request is under way.
        sent.push_back({std::move(appVersion), std::move(capabilityDigest), std::move(connectionGeneration),
                        std::move(hardwareName), std::move(features)});
        if (hold) co_await hold->get();
        if (failure) throw HostControlPlaneError(*failure);
        co_return receipt;
    }
    core::asio::awaitable<void> leavePresence(HostAuthenticationProof) override {
        ++leaves;
        co_return;
    }
    core::asio::awaitable<HostSessionClaim> claimSession(HostAuthenticationProof, std::int64_t waitMilliseconds,
                                                         std::vector<std::string> features) override {
        claims.emplace_back(waitMilliseconds, std::move(features));
        co_return claim;
    }
    core::asio::awaitable<void> submitApprovalDecision(HostAuthenticationProof, std::string approvalId,
                                                       HostApprovalDecision) override {
        decisions.push_back(std::move(approvalId));
        co_return;
    }
    core::asio::awaitable<void> reportSessionState(HostAuthenticationProof, std::string sessionId,
                                                   std::optional<std::string> state, std::optional<std::string>,
                                                   std::optional<std::string>) override {
        reports.emplace_back(std::move(sessionId), std::move(state));
        co_return;
    }
    core::asio::awaitable<HostAgentClaimedSession> claimAgentSession(HostAuthenticationProof, std::string sessionId,
                                                                     std::string) override {
        agentClaims.push_back(sessionId);
        // The claim has been recorded by now, so a test can wait for the entry, switch the account
        // and then release the answer.
        if (hold) co_await hold->get();
        co_return HostAgentClaimedSession{agentAnswerId.value_or(sessionId), std::nullopt, std::nullopt};
    }
    core::asio::awaitable<std::optional<std::string>> reportAgentState(HostAuthenticationProof, std::string,
                                                                       std::string agentState,
                                                                       std::optional<std::string>,
                                                                       std::optional<std::string>) override {
        agentReports.push_back(std::move(agentState));
        co_return agentClosed;
    }
    core::asio::awaitable<void> uploadCover(HostAuthenticationProof, std::vector<std::uint8_t>) override {
        throw HostControlPlaneError::unavailable();
    }
};

// Shaped like an entry of the macOS window list. The title is the same for each window made here,
// so the owner's process id is what tells our own cover from a window of another program.
platform::PlatformDictionary coverWindow(std::int64_t number, std::int64_t pid) {
    return {{"kCGWindowNumber", number}, {"kCGWindowName", std::string("Lumorra Local Privacy")}, {"kCGWindowOwnerPID", pid}};
}

// Runs the coordinator against PresenceService with a clock that moves when the test moves it.
// Renewal records, windows and running programs come from the fixture's fields, so each input to a
// presence call is set by the test.
class HostPresenceRenewalTest : public ::testing::Test {
protected:
    using Fields = HostPresenceEnvironment::Fields;

    HostPresenceRenewalTest() {
        clock.attach(io);
        finished(io, coordinator.activateAccount({kOwnerA, core::Uuid::random()}));
    }

    // Called from the initializer of coordinator, so applications, which is copied here, must be
    // declared above it. The lambdas read the fixture's fields at call time, so a test can change
    // windows between two publishes. A second coordinator built with this environment writes into
    // the same records.
    HostPresenceEnvironment environment() {
        HostPresenceEnvironment presence;
        presence.clock = &clock;
        presence.recorder = [this](const Fields& fields, const protocol::RemoteConnectionGeneration& generation) {
            records.push_back(fields);
            generations.push_back(generation.rawValue);
        };
        presence.onScreenWindows = [this] { return windows; };
        presence.applications = applications;
        // Equals the program registered for process 100, which makes 100 our own process and 200 a
        // foreign one.
        presence.ownIdentity = "/opt/lumorra/bin/Lumorra";
        return presence;
    }
    // Without features the coordinator builds the list itself, whereas an empty list is a list
    // that was given and is sent empty. The hardware name is fixed to "Studio".
    TestTask<HostPresenceReceipt> publish(std::string appVersion = "1.0", std::string generation = "gen-1",
                                          std::optional<std::vector<std::string>> features = std::nullopt,
                                          std::optional<std::string> nearby = std::nullopt) {
        return finished(io, coordinator.publishPresence(std::move(appVersion), std::move(generation), true, {}, "Studio",
                                                        std::nullopt, std::nullopt, std::move(features),
                                                        std::move(nearby)));
    }
    // Reduces the records to their stage values, so one comparison checks both the number of
    // records and their order.
    std::vector<std::string> stages() const {
        std::vector<std::string> found;
        for (const auto& record : records) found.push_back(record.at("renewalStage"));
        return found;
    }

    boost::asio::io_context io;
    lumorra::testing::ManualClock clock;
    std::vector<Fields> records;
    std::vector<std::string> generations;
    std::vector<platform::PlatformDictionary> windows;
    std::shared_ptr<lumorra::testing::FixedRunningApplications> applications =
        std::make_shared<lumorra::testing::FixedRunningApplications>(
            std::map<std::int64_t, std::string>{{100, "/opt/lumorra/bin/Lumorra"}, {200, "/usr/bin/other"}});
    // A plain pointer for setting answers and reading records; the coordinator below owns the
    // object. It must be declared before the coordinator, whose initializer takes it over.
    PresenceService* service = new PresenceService;
    HostControlPlaneCoordinator coordinator{std::make_shared<FixedSigner>(), std::unique_ptr<PresenceService>(service),
                                            io.get_executor(), environment()};
};

// The app version may have 1 to 32 characters and the generation 1 to 64. Refused arguments still
// leave a record of the start and of the failure.
TEST_F(HostPresenceRenewalTest, ArgumentsOutOfBoundsAreRefusedBeforeTheProof) {
    struct Case {
        std::string appVersion, generation, code;
        std::vector<std::string> stages;
    };
    // A successful renewal writes stages 1, 2 and 3; a refusal before the proof writes 1 and 4,
    // without 2. In the last row 32 three-byte characters make 96 bytes and are accepted, so the
    // version is measured in characters, not bytes.
    const Case cases[] = {
        {std::string(33, 'v'), "g", "remote_host_control_invalid_input", {"1", "4"}},
        {"1.0", std::string(65, 'g'), "remote_host_control_invalid_input", {"1", "4"}},
        {"", "g", "remote_host_control_invalid_input", {"1", "4"}},
        {"1.0", "", "remote_host_control_invalid_input", {"1", "4"}},
        {std::string(32, 'v'), std::string(64, 'g'), "no error", {"1", "2", "3"}},
        {repeated("\xE2\x82\xAC", 32), "g", "no error", {"1", "2", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appVersion + " / " + c.generation);
        records.clear();
        generations.clear();
        service->sent.clear();
        EXPECT_EQ(errorCode(publish(c.appVersion, c.generation).error()), c.code);
        EXPECT_EQ(stages(), c.stages);
        EXPECT_EQ(service->sent.size(), c.code == "no error" ? 1u : 0u);
        // Each record carries the generation as it was given, even one of 65 characters that is
        // refused: two records for a refused row, three for an accepted one.
        EXPECT_EQ(generations, std::vector<std::string>(c.stages.size(), c.generation));
    }
    // Nothing of the clock passed: the records say so in the shortest form.
    EXPECT_EQ(records.back().at("renewalMs"), "0.0");
    // Cleared at the start of each row, so the single entry is that of the last row.
    ASSERT_EQ(service->sent.size(), 1u);
    EXPECT_EQ(service->sent[0].capabilityDigest, HostCapabilityProfile::digest());
    EXPECT_EQ(service->sent[0].hardwareName, "Studio");
}

// The budget of one renewal is 8000 milliseconds: at 7999 the call still waits, and one more
// millisecond ends it with timedOut, although the service has not answered.
TEST_F(HostPresenceRenewalTest, AnAnswerHeldPastTheBudgetTimesOut) {
    service->hold = std::make_shared<core::Promise<std::monostate>>();
    TestTask<HostPresenceReceipt> task(io.get_executor(),
                                       coordinator.publishPresence("1.0", "gen-1", true, {}));
    // The request must have reached the service before the clock moves, so that the time passes
    // while its answer is awaited.
    testing::runUntil(io, [&] { return !service->sent.empty(); });
    clock.advance(std::chrono::milliseconds(7999));
    // Runs what is ready without waiting, which gives a timer that fired too early the chance to
    // end the task before the check below.
    io.poll();
    EXPECT_FALSE(task.done());
    clock.advance(std::chrono::milliseconds(1));
    testing::runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(errorCode(task.error()), "timedOut");
    ASSERT_EQ(stages(), (std::vector<std::string>{"1", "2", "4"}));
    // Compares the whole record, so a missing or extra field is noticed. 7999 + 1 milliseconds are
    // written as "8000.0", and renewalTimeout is "1" for a timeout, where other failures write
    // "0".
    EXPECT_EQ(records.back(), (Fields{{"renewalStage", "4"},
                                      {"renewalMs", "8000.0"},
                                      {"code", std::to_string(core::urlErrorNumber(core::URLErrorCode::timedOut))},
                                      {"renewalTimeout", "1"}}));
}

// A failed call and a receipt for another host or credential version end alike: stages 1, 2 and 4,
// and an error to the caller.
TEST_F(HostPresenceRenewalTest, FailuresAndForeignReceiptsAreRecordedAndRefused) {
    struct Case {
        std::function<void(PresenceService&)> script;
        std::string code;
        std::string number;
    };
    // A receipt must repeat the credential exactly. The last row has the same UUID in upper case
    // and is refused, so the host id is compared as text; version 4 is refused because the
    // credential has 3.
    const Case cases[] = {
        {[](PresenceService& s) { s.failure = "remote_host_control_unavailable"; }, "remote_host_control_unavailable", "1"},
        {[](PresenceService& s) { s.receipt.hostId = "another-host"; }, "remote_host_control_invalid_response", "1"},
        {[](PresenceService& s) { s.receipt.credentialVersion = 4; }, "remote_host_control_invalid_response", "1"},
        {[](PresenceService& s) { s.receipt.hostId = "6F1C2A4E-8B3D-4E7F-9A10-2B3C4D5E6F70"; },
         "remote_host_control_invalid_response", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The service lives across the rows, so the two fields a row may change are set back from
        // a newly made one. Otherwise the failure of the first row would hide the receipts of the
        // later ones.
        PresenceService fresh;
        service->failure = fresh.failure;
        service->receipt = fresh.receipt;
        c.script(*service);
        records.clear();
        EXPECT_EQ(errorCode(publish().error()), c.code);
        ASSERT_EQ(stages(), (std::vector<std::string>{"1", "2", "4"}));
        EXPECT_EQ(records.back().at("renewalTimeout"), "0");
        EXPECT_EQ(records.back().at("code"), c.number);
    }

    // Without an active account: refused at the proof, before any request.
    HostControlPlaneCoordinator inactive(std::make_shared<FixedSigner>(), std::make_unique<PresenceService>(),
                                         io.get_executor(), environment());
    records.clear();
    EXPECT_EQ(errorCode(finished(io, inactive.publishPresence("1.0", "g", true, {})).error()),
              "remote_host_identity_account_changed");
    // No stage 2 here, unlike the rows above: that stage is written after the proof, and this call
    // does not get one.
    EXPECT_EQ(stages(), (std::vector<std::string>{"1", "4"}));
    // The identity error is recorded as number 2, while the control-plane errors in the rows above
    // are recorded as 1.
    EXPECT_EQ(records.back().at("code"), "2");
}

// When the caller gives no features, the list is put together for each publish from the agent
// control switch, the windows on screen and the nearby feature passed in. The comparisons include
// the order.
TEST_F(HostPresenceRenewalTest, TheFeatureListFollowsAgentControlAndOurPrivacyCover) {
    const std::vector<std::string> base{"file.transfer.v1", "file.transfer.v2", "session.fileOnly.v1",
                                        "video.adaptive-preset.v1"};
    // Appends the expected extras after the base list, which matches where the coordinator puts
    // them.
    const auto with = [&base](std::vector<std::string> extra) {
        std::vector<std::string> list = base;
        list.insert(list.end(), extra.begin(), extra.end());
        return list;
    };
    ASSERT_TRUE(publish().succeeded());
    EXPECT_EQ(service->sent.back().features, with({"local-privacy.release.v1"}));

    finished(io, coordinator.setAgentControlAvailable(true));
    windows = {coverWindow(7, 200)};  // another program's window of that title
    ASSERT_TRUE(publish().succeeded());
    EXPECT_EQ(service->sent.back().features, with({"agent.control.v1", "local-privacy.release.v1"}));

    // Process 100 runs our own program, so this window counts as our cover and adds
    // local-privacy.active. The foreign window 7 is still in the list and did not add it above.
    windows.push_back(coverWindow(8, 100));
    ASSERT_TRUE(publish("1.0", "g", std::nullopt, "security.nearby-privacy.v1").succeeded());
    EXPECT_EQ(service->sent.back().features, with({"agent.control.v1", "local-privacy.release.v1",
                                                   "local-privacy.active", "security.nearby-privacy.v1"}));

    // Both inputs are taken back, and the next list is the first one again: nothing from an
    // earlier publish is kept.
    finished(io, coordinator.setAgentControlAvailable(false));
    windows.clear();
    ASSERT_TRUE(publish().succeeded());
    EXPECT_EQ(service->sent.back().features, with({"local-privacy.release.v1"}));

    // Given features are sent as they are, nothing added.
    finished(io, coordinator.setAgentControlAvailable(true));
    // Agent control is on, yet nothing is sent: an empty list is taken as the caller's choice and
    // not as a request to build one.
    ASSERT_TRUE(publish("1.0", "g", std::vector<std::string>{}).succeeded());
    EXPECT_TRUE(service->sent.back().features.empty());
    // The nearby feature is left out as well when the caller gives its own list.
    ASSERT_TRUE(publish("1.0", "g", std::vector<std::string>{"x"}, "security.nearby-privacy.v1").succeeded());
    EXPECT_EQ(service->sent.back().features, std::vector<std::string>{"x"});
}

TEST_F(HostPresenceRenewalTest, LeaveIsSigned) {
    EXPECT_TRUE(finished(io, coordinator.leavePresence()).succeeded());
    EXPECT_EQ(service->leaves, 1);
}

// A claim may wait 0 to 25,000 milliseconds, and the answer must name this host. Where a delivery
// is passed along, a refused claim settles it too, so whoever waits for it is not left hanging.
TEST_F(HostPresenceRenewalTest, ClaimsAreBoundedAndMustNameThisHost) {
    const auto freshDelivery = [] {
        return std::make_shared<protocol::RemoteHostClaimDelivery>("room", std::weak_ptr<protocol::RemoteSignalRoom>{});
    };
    // One step beyond each end of the range. The ends themselves, 25,000 and 0, are accepted
    // below.
    for (const std::int64_t wait : {std::int64_t{25'001}, std::int64_t{-1}}) {
        SCOPED_TRACE(wait);
        auto delivery = freshDelivery();
        EXPECT_EQ(errorCode(finished(io, coordinator.claimSession(wait, delivery)).error()),
                  "remote_host_control_invalid_input");
        EXPECT_TRUE(delivery->result());  // cancelled: the room is free again
    }
    EXPECT_TRUE(service->claims.empty());

    ASSERT_TRUE(finished(io, coordinator.claimSession(25'000)).succeeded());
    ASSERT_EQ(service->claims.size(), 1u);
    EXPECT_EQ(service->claims[0].first, 25'000);
    const std::vector<std::string> expected{"ice.restartRequest.v1",  "control.readyRequest.v1",
                                            "security.auto-unlock.v1", "security.privacy.v1",
                                            "local-privacy.release.v1", "file.transfer.v1",
                                            "file.transfer.v2",         "session.fileOnly.v1",
                                            "video.adaptive-preset.v1"};
    // The full list with its order, without agent control. Once that is switched on, the next
    // claim has agent.control.v1 at the end.
    EXPECT_EQ(service->claims[0].second, expected);
    finished(io, coordinator.setAgentControlAvailable(true));
    ASSERT_TRUE(finished(io, coordinator.claimSession(0)).succeeded());
    EXPECT_EQ(service->claims.back().second.back(), "agent.control.v1");

    // One approval for this host and one for another: a single foreign entry makes the whole
    // answer invalid, and the good one is not handed on.
    const HostPendingApproval ours{"a", kCredential.hostId, "c", {"view"}, "x"};
    HostPendingApproval theirs = ours;
    theirs.hostId = "another-host";
    service->claim = {HostSessionClaim::Approvals{{ours, theirs}}};
    EXPECT_EQ(errorCode(finished(io, coordinator.claimSession(0)).error()), "remote_host_control_invalid_response");
    HostClaimedSession session;
    session.hostId = "another-host";
    service->claim = {HostSessionClaim::Session{session}};
    // Here the refusal comes after the service has answered, not before the request as above, and
    // the delivery is settled in this case as well.
    auto delivery = freshDelivery();
    EXPECT_EQ(errorCode(finished(io, coordinator.claimSession(0, delivery)).error()),
              "remote_host_control_invalid_response");
    EXPECT_TRUE(delivery->result());
    session.hostId = kCredential.hostId;
    service->claim = {HostSessionClaim::Session{session}};
    EXPECT_TRUE(finished(io, coordinator.claimSession(0)).succeeded());
}

// Approval ids have 1 to 64 characters and need not be UUIDs, while refreshing a signal takes a
// UUID.
TEST_F(HostPresenceRenewalTest, ApprovalDecisionsAndSignalCredentialsCheckTheirArguments) {
    EXPECT_EQ(errorCode(finished(io, coordinator.submitApprovalDecision("", HostApprovalDecision::deny)).error()),
              "remote_host_control_invalid_input");
    EXPECT_EQ(errorCode(finished(io, coordinator.submitApprovalDecision(std::string(65, 'a'), HostApprovalDecision::deny))
                            .error()),
              "remote_host_control_invalid_input");
    EXPECT_TRUE(finished(io, coordinator.submitApprovalDecision(std::string(64, 'a'), HostApprovalDecision::deny))
                    .succeeded());
    EXPECT_EQ(service->decisions, std::vector<std::string>{std::string(64, 'a')});

    // The second id has the 32 hex digits of a UUID but no hyphens, and is refused like the first.
    for (const std::string id : {"abc", "6f1c2a4e8b3d4e7f9a102b3c4d5e6f70"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(errorCode(finished(io, coordinator.refreshSessionSignal(id)).error()),
                  "remote_host_control_invalid_input");
    }
    // A UUID passes to the service, which does not offer the refresh here.
    EXPECT_EQ(errorCode(finished(io, coordinator.refreshSessionSignal("6F1C2A4E-8B3D-4E7F-9A10-2B3C4D5E6F70")).error()),
              "remote_host_control_unavailable");
}

// Reports are checked before the service is called, so a refused one leaves no entry.
TEST_F(HostPresenceRenewalTest, SessionStateReportsAreAdmittedOnlyWithinBounds) {
    using Opt = std::optional<std::string>;
    struct Case {
        std::string sessionId;
        Opt state, pathType, closeReason;
        bool sent;
    };
    // A reason alone is not enough, while a path type without a state is accepted. The states
    // "signaling" and "closing" and the path "LAN" are refused. Session ids have 1 to 64
    // characters and need not be UUIDs, and a reason may have up to 64.
    const Case cases[] = {
        {"s", std::nullopt, std::nullopt, "gone", false},
        {"s", "signaling", std::nullopt, std::nullopt, false},
        {"s", "closing", std::nullopt, std::nullopt, false},
        {"s", std::nullopt, "LAN", std::nullopt, false},
        {"s", "closed", std::nullopt, std::string(65, 'r'), false},
        {"", "connected", std::nullopt, std::nullopt, false},
        {std::string(65, 's'), "connected", std::nullopt, std::nullopt, false},
        {"s", "closed", std::nullopt, std::string(64, 'r'), true},
        {std::string(64, 's'), std::nullopt, "tcpFallback", "", true},
        {"not-a-uuid", "reconnecting", "p2p", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sessionId + " " + c.state.value_or("-") + " " + c.pathType.value_or("-"));
        // The list grows over the rows, so each row checks its own difference: one for an accepted
        // report, zero for a refused one.
        const std::size_t before = service->reports.size();
        EXPECT_EQ(errorCode(finished(io, coordinator.reportSessionState(c.sessionId, c.state, c.pathType, c.closeReason))
                                .error()),
                  c.sent ? "no error" : "remote_host_control_invalid_input");
        EXPECT_EQ(service->reports.size(), before + (c.sent ? 1 : 0));
    }
}

// Agent control's cloud reaches the coordinator through the two bound operations.
TEST_F(HostPresenceRenewalTest, TheAgentCloudGoesThroughTheCoordinator) {
    // The pointer shares ownership with an empty one, so destroying it does not delete the
    // coordinator, which is a member of the fixture. The coordinator must outlive the cloud that
    // uses it.
    const std::shared_ptr<HostControlPlaneCoordinator> plane(std::shared_ptr<void>(), &coordinator);  // not owned
    HostControlPlaneAgentCloud cloud(HostControlPlaneAgentCloud::Plane::of(plane), nullptr);
    const std::string digest(64, 'a');
    EXPECT_EQ(finished(io, cloud.claim("s", digest)).value(), (HostAgentClaimResult{HostAgentClaimed{}}));
    // The answer differs from the requested "s" in case alone. The coordinator treats that as an
    // invalid response, and the cloud reports it as cloud_unreachable instead of passing the error
    // on.
    service->agentAnswerId = "S";  // invalid_response
    EXPECT_EQ(finished(io, cloud.claim("s", digest)).value(),
              (HostAgentClaimResult{HostAgentClaimFailed{"cloud_unreachable"}}));
    // Both claims reached the service, so the second failure came from checking the answer and not
    // from refusing the arguments.
    EXPECT_EQ(service->agentClaims, (std::vector<std::string>{"s", "s"}));

    service->agentClosed = "stop_all";
    const auto closed = finished(io, cloud.report("s", "paused", "user_input", std::nullopt)).value();
    ASSERT_TRUE(std::holds_alternative<HostAgentReportClosed>(closed));
    EXPECT_EQ(std::get<HostAgentReportClosed>(closed).reason, "stop_all");
    // An unknown state becomes a failed result rather than an error, and the check below shows
    // that it did not get as far as the service.
    EXPECT_TRUE(std::holds_alternative<HostAgentReportFailed>(
        finished(io, cloud.report("s", "bogus", std::nullopt, std::nullopt)).value()));
    EXPECT_EQ(service->agentReports, std::vector<std::string>{"paused"});
}

// Covers the argument checks of agent claims and reports, the match of the answered session id,
// and a change of account while a claim is waiting.
TEST_F(HostPresenceRenewalTest, AgentSessionsAreAdmittedAndFenced) {
    const std::string digest(64, 'a');
    // The digest must be 64 lower-case hex digits: these are upper case, one too short, one too
    // long, and one with a "g" at the end.
    for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                  std::string(63, 'a') + "g"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(errorCode(finished(io, coordinator.claimAgentSession("s", bad)).error()),
                  "remote_host_control_invalid_input");
    }
    EXPECT_EQ(errorCode(finished(io, coordinator.claimAgentSession("", digest)).error()),
              "remote_host_control_invalid_input");
    EXPECT_TRUE(service->agentClaims.empty());
    EXPECT_EQ(finished(io, coordinator.claimAgentSession("s", "0123456789abcdef" + std::string(48, 'f'))).value().sessionId,
              "s");
    // Differs from "s" in case alone and is still refused, so session ids are compared as text.
    service->agentAnswerId = "S";
    EXPECT_EQ(errorCode(finished(io, coordinator.claimAgentSession("s", digest)).error()),
              "remote_host_control_invalid_response");

    // The hyphen makes this an unknown state; the spelling with an underscore is accepted further
    // down. The next two go one character over the limit of 64 in each of the two optional texts.
    EXPECT_EQ(errorCode(finished(io, coordinator.reportAgentState("s", "needs-human", std::nullopt, std::nullopt)).error()),
              "remote_host_control_invalid_input");
    EXPECT_EQ(errorCode(finished(io, coordinator.reportAgentState("s", "paused", std::string(65, 'r'), std::nullopt)).error()),
              "remote_host_control_invalid_input");
    EXPECT_EQ(errorCode(finished(io, coordinator.reportAgentState("s", "paused", std::nullopt, std::string(65, 'r'))).error()),
              "remote_host_control_invalid_input");
    EXPECT_EQ(service->agentReports, std::vector<std::string>{});
    service->agentClosed = "closed by the service";
    EXPECT_EQ(finished(io, coordinator.reportAgentState("s", "needs_human", std::string(64, 'r'), std::nullopt)).value(),
              "closed by the service");
    EXPECT_EQ(service->agentReports, std::vector<std::string>{"needs_human"});

    // Another account takes over while the claim waits for the service.
    service->agentAnswerId.reset();
    service->hold = std::make_shared<core::Promise<std::monostate>>();
    TestTask<HostAgentClaimedSession> task(io.get_executor(), coordinator.claimAgentSession("s", digest));
    // The third entry is this claim: the earlier valid digest and the one answered with "S" were
    // recorded, while the bad digests and the empty id were refused before the service.
    testing::runUntil(io, [&] { return service->agentClaims.size() == 3; });
    finished(io, coordinator.activateAccount({kOwnerB, core::Uuid::random()}));
    service->hold->setValue({});
    testing::runUntil(io, [&] { return task.done(); });
    // The service did answer the claim, but the account is checked again afterwards, so the result
    // does not go to a caller of the former account.
    EXPECT_EQ(errorCode(task.error()), "remote_host_identity_account_changed");
}

}  // namespace
}  // namespace lumorra::host

namespace lumorra::host {
namespace {

constexpr std::string_view kCoverPath = "/api/v1/remote-host/cover";
constexpr std::string_view kReplyPath = "/api/v1/remote-host/wallpaper/reply";
const std::string kSession = "0f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";

// The coordinator's uploads through the real client, each path answered as the test sets.
class HostUploadCoordinatorTest : public HostControlPlaneCoordinatorTest {
protected:
    // Replaces the base fixture's responder. A path in answers wins over the defaults, while the
    // challenge keeps its gate, so holdChallenges still works here.
    HostUploadCoordinatorTest() {
        server.setResponder([this](const RecordedRequest& request) {
            std::shared_future<void> gate;
            ScriptedResponse response = answer(200, R"({"ok":true})");
            {
                std::scoped_lock lock(mutex);
                gate = authGate;
                if (request.target == kAuthPath) response = authAnswer;
                if (auto found = answers.find(request.target); found != answers.end()) response = found->second;
            }
            if (request.target == kAuthPath && gate.valid()) gate.wait();
            return response;
        });
        // The artifact answer set below repeats this epoch and index, so the two belong together.
        chunk.sessionID = kSession;
        chunk.epoch = "e1";
        chunk.index = 5;
        answers[artifactPath()] = answer(200, R"({"ok":true,"epoch":"e1","index":5})");
        answers[diagnosticsPath()] = answer(200, R"({"ok":true,"accepted":[]})");
        answers[std::string(kCoverPath)] = answer(200, R"({"coverSha256":")" + std::string(64, 'a') +
                                                           R"(","coverUpdatedAt":"t"})");
        answers[std::string(kReplyPath)] = answer(200, R"({"accepted":true})");
        // Matches the credential, so the receipt is accepted until a test changes a field.
        receipt.hostId = kCredential.hostId;
        receipt.credentialVersion = kCredential.credentialVersion;
    }
    static std::string artifactPath() { return "/api/v1/remote-host/sessions/" + kSession + "/path-artifacts"; }
    static std::string diagnosticsPath() { return "/api/v1/remote-host/sessions/" + kSession + "/diagnostics"; }
    // Lists targets in the order of arrival, starting at mark. Moving mark to the current number
    // of requests lets one part of a test check its own traffic.
    std::vector<std::string> targets() const {
        std::vector<std::string> sent;
        const auto requests = server.requests();
        for (std::size_t i = mark; i < requests.size(); ++i) sent.push_back(requests[i].target);
        return sent;
    }

    // Requests before the mark are left out of targets().
    std::size_t mark = 0;
    std::map<std::string, ScriptedResponse> answers;
    webrtc::RemotePathChunk chunk;
    HostPresenceReceipt receipt;
    const Bytes jpeg{0xFF, 0xD8, 0xFF};
};

// The picture is checked before anything is sent. The receipt is checked after the proof, because
// it is compared with the credential that was proven.
TEST_F(HostUploadCoordinatorTest, TheCoverNeedsAJpegAndAReceiptOfTheProvenCredential) {
    // The first is too short to tell, and the second has 0xFE where the third byte of a JPEG is
    // 0xFF. The accepted sample is just the three bytes FF D8 FF, so these tests need no complete
    // picture.
    for (const Bytes& bad : {Bytes{0xFF, 0xD8}, Bytes{0xFF, 0xD8, 0xFE, 0x00}, Bytes(96'001, 0xFF)}) {
        EXPECT_EQ(errorCode(finished(io, coordinator->uploadCover(bad, receipt)).error()),
                  "remote_host_control_invalid_input");
    }
    EXPECT_TRUE(server.requests().empty());

    // One receipt has version 2 in place of 3, the other has the same UUID in upper case. Both are
    // refused, so the host id of a receipt is compared as text.
    HostPresenceReceipt older = receipt;
    older.credentialVersion -= 1;
    HostPresenceReceipt otherHost = receipt;
    otherHost.hostId = "6F1C2A4E-8B3D-4E7F-9A10-2B3C4D5E6F70";
    for (const HostPresenceReceipt& foreign : {older, otherHost}) {
        EXPECT_EQ(errorCode(finished(io, coordinator->uploadCover(jpeg, foreign)).error()),
                  "remote_host_control_rejected");
    }
    // One challenge for each foreign receipt and no cover request: the call stops between the
    // proof and the upload.
    EXPECT_EQ(targets(), (std::vector<std::string>{std::string(kAuthPath), std::string(kAuthPath)}));

    ASSERT_TRUE(finished(io, coordinator->uploadCover(jpeg, receipt)).succeeded());
    EXPECT_EQ(targets().back(), kCoverPath);
}

// The id comes from the saved credential alone. Without a credential or an active account the
// error is remote_host_control_rejected, where a signed call without an account reports an account
// change.
TEST_F(HostUploadCoordinatorTest, TheDiagnosticHostIdIsTheCredentialsInLowerCaseWithoutARequest) {
    recording->boundCredential = HostCredential{"ABCDEF12-3456-4789-ABCD-EF1234567890", 3, "Mac"};
    EXPECT_EQ(finished(io, coordinator->diagnosticHostID()).value(), "abcdef12-3456-4789-abcd-ef1234567890");
    recording->boundCredential.reset();
    EXPECT_EQ(errorCode(finished(io, coordinator->diagnosticHostID()).error()), "remote_host_control_rejected");
    recording->boundCredential = kCredential;
    finished(io, coordinator->deactivateAccount(context));
    EXPECT_EQ(errorCode(finished(io, coordinator->diagnosticHostID()).error()), "remote_host_control_rejected");
    EXPECT_TRUE(server.requests().empty());
}

// The expected host is compared without regard to case, unlike the host id of a receipt, so the
// upper-case form is accepted. The session id must be a UUID, and the chunk must carry the same
// session id as the call.
TEST_F(HostUploadCoordinatorTest, DiagnosticUploadsNeedAUuidAndTheExpectedHost) {
    const std::string upper = "6F1C2A4E-8B3D-4E7F-9A10-2B3C4D5E6F70";
    ASSERT_TRUE(finished(io, coordinator->uploadDiagnostics(kSession, upper, {})).succeeded());
    ASSERT_TRUE(finished(io, coordinator->uploadPathArtifact(kSession, upper, chunk)).succeeded());
    EXPECT_EQ(targets(), (std::vector<std::string>{std::string(kAuthPath), diagnosticsPath(),
                                                   std::string(kAuthPath), artifactPath()}));

    mark = server.requests().size();
    // Differs from the credential's id in the first digit.
    const std::string otherHost = "7f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";
    EXPECT_EQ(errorCode(finished(io, coordinator->uploadDiagnostics(kSession, otherHost, {})).error()),
              "remote_host_identity_account_changed");
    EXPECT_EQ(errorCode(finished(io, coordinator->uploadPathArtifact(kSession, otherHost, chunk)).error()),
              "remote_host_identity_account_changed");
    // The host is compared after the proof, so each refused call costs one challenge but sends no
    // upload.
    EXPECT_EQ(targets(), (std::vector<std::string>{std::string(kAuthPath), std::string(kAuthPath)}));

    mark = server.requests().size();
    webrtc::RemotePathChunk otherSession = chunk;
    otherSession.sessionID = upper;  // the same UUID, other text
    webrtc::RemotePathChunk named = chunk;
    // The chunk's id is made equal to the argument "abc", so the call is refused because the id is
    // not a UUID and not because the two differ.
    named.sessionID = "abc";
    EXPECT_EQ(errorCode(finished(io, coordinator->uploadDiagnostics("abc", kCredential.hostId, {})).error()),
              "remote_host_control_invalid_input");
    EXPECT_EQ(errorCode(finished(io, coordinator->uploadPathArtifact("abc", kCredential.hostId, named)).error()),
              "remote_host_control_invalid_input");
    EXPECT_EQ(errorCode(finished(io, coordinator->uploadPathArtifact(kSession, kCredential.hostId, otherSession)).error()),
              "remote_host_control_invalid_input");
    // Session ids are checked before the proof: not even a challenge was requested.
    EXPECT_TRUE(targets().empty());
}

// Adds a second coordinator whose client has a desktop picture to send. The base fixture's
// coordinator has no picture source and serves as the counterpart.
class HostWallpaperAnswerTest : public HostUploadCoordinatorTest {
protected:
    HostWallpaperAnswerTest() {
        // A plain picture of 64 by 32 pixels with three bytes each, 6144 bytes in all, encoded as
        // a real JPEG so that it can be read back from disk.
        HostCoverImage image{64, 32, std::vector<std::uint8_t>(64 * 32 * 3, 90)};
        const auto bytes = *HostCoverCapture::jpeg(image, 90);
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // fingerprint below therefore reads a complete file.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        pictures->picture = file;
        version = HostCoverCapture::fingerprint(file);
        // The base constructor activated its own coordinator alone. Without this call answers from
        // the second one would be refused for lack of an account.
        finished(io, wallpaperCoordinator->activateAccount(context));
    }
    // Host and credential version default to the proven ones; tests pass others to ask in the name
    // of a different host.
    TestTask<void> answerWallpaper(protocol::RemoteWallpaperQuery query, std::string hostID = kCredential.hostId,
                                   std::int64_t credentialVersion = kCredential.credentialVersion) {
        return finished(io, wallpaperCoordinator->answerWallpaper(std::move(query), std::move(hostID),
                                                                  credentialVersion));
    }

    std::filesystem::path file = home.path() / "wallpaper.jpg";
    std::string version;
    // Only the public half is kept, so the tests cannot open the envelope and check the outer
    // fields of the reply instead.
    Bytes key = core::X25519PrivateKey::generate().publicKey();
    std::shared_ptr<lumorra::testing::FixedDesktopPictureSource> pictures =
        std::make_shared<lumorra::testing::FixedDesktopPictureSource>();
    std::shared_ptr<HostControlPlaneCoordinator> wallpaperCoordinator = std::make_shared<HostControlPlaneCoordinator>(
        recording,
        std::make_unique<HostControlPlaneClient>(server.url("/"), nullptr, session,
                                                 [] { return std::optional<std::string>(); }, core::defaultClock(),
                                                 pictures),
        io.get_executor());
};

TEST_F(HostWallpaperAnswerTest, TheSealedPictureIsSentForTheProvenHost) {
    ASSERT_TRUE(answerWallpaper({key, version}).succeeded());
    // One challenge and then the reply, with nothing in between.
    EXPECT_EQ(targets(), (std::vector<std::string>{std::string(kAuthPath), std::string(kReplyPath)}));
    const auto body = nlohmann::json::parse(server.requests().back().body);
    EXPECT_EQ(body["version"], version);
    // Counting the fields makes an additional one in the reply fail the test.
    EXPECT_EQ(body.size(), 6u);

    // A refusal of the reply passes through.
    answers[std::string(kReplyPath)] = answer(200, "{}");
    // The empty answer lacks the accepted field, and that is reported as an error. It differs from
    // a query that cannot be answered, which ends without one.
    EXPECT_EQ(errorCode(answerWallpaper({key, version}).error()), "remote_host_control_invalid_response");
}

// A query that cannot be answered ends without an error and without a reply. How far it gets
// depends on the reason: a bad key or version stops before the proof, a foreign host or credential
// version after it.
TEST_F(HostWallpaperAnswerTest, WhatCannotBeAnsweredEndsQuietly) {
    std::string upper = version;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A key of 31 instead of 32 bytes, the right version in upper case, and a well-formed version
    // of some other picture. None of them costs a challenge.
    const protocol::RemoteWallpaperQuery beforeTheProof[] = {
        {Bytes(key.begin(), key.end() - 1), version},  // 31 bytes
        {key, upper},
        {key, std::string(64, 'a')},  // another picture: no envelope
    };
    for (const auto& query : beforeTheProof) {
        EXPECT_TRUE(answerWallpaper(query).succeeded());
    }
    EXPECT_EQ(errorCode(finished(io, coordinator->answerWallpaper({key, version}, kCredential.hostId, 3)).error()),
              "no error");  // a client without a picture source makes no envelope
    EXPECT_TRUE(server.requests().empty());

    // The query itself is fine here, but it is meant for another host, or for version 4 where the
    // credential has 3. That shows once the credential is proven, hence a challenge for each and
    // no reply.
    EXPECT_TRUE(answerWallpaper({key, version}, "7f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70").succeeded());
    EXPECT_TRUE(answerWallpaper({key, version}, kCredential.hostId, kCredential.credentialVersion + 1).succeeded());
    EXPECT_EQ(targets(), (std::vector<std::string>{std::string(kAuthPath), std::string(kAuthPath)}));
}

// The envelope is for the account that was active at the start. A switch during the challenge must
// end in an error, not in the quiet ending of a query that cannot be answered.
TEST_F(HostWallpaperAnswerTest, AnAccountSwitchDuringTheChallengeSendsNoReply) {
    std::promise<void> release = holdChallenges();
    TestTask<void> task(io.get_executor(), wallpaperCoordinator->answerWallpaper({key, version}, kCredential.hostId,
                                                                                 kCredential.credentialVersion));
    // Waits until the request has arrived, so that the switch falls while its answer is held back.
    testing::runUntil(io, [&] { return !requestsTo(kAuthPath).empty(); });
    finished(io, wallpaperCoordinator->activateAccount(HostIdentityAccountContext{kOwnerB, core::Uuid::random()}));
    release.set_value();
    {
        std::scoped_lock lock(mutex);
        authGate = {};
    }
    testing::runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(errorCode(task.error()), "remote_host_identity_account_changed");
    EXPECT_TRUE(requestsTo(kReplyPath).empty());
}

TEST_F(HostPresenceRenewalTest, OnlyOurOwnClientAnswersWallpaperRequests) {
    // The query is well formed, with a key of 32 bytes, a version of 64 characters and the right
    // host and credential. It ends quietly because the service is not a HostControlPlaneClient,
    // and the count of challenges shows that no proof was begun.
    const protocol::RemoteWallpaperQuery query{Bytes(32, 9), std::string(64, 'a')};
    EXPECT_TRUE(finished(io, coordinator.answerWallpaper(query, kCredential.hostId, kCredential.credentialVersion))
                    .succeeded());
    EXPECT_EQ(service->challenges, 0);
}

}  // namespace
}  // namespace lumorra::host
