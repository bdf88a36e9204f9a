/*
 * Tests the pinned trust decision from its pure parts up to real TLS handshakes on the loopback
 * interface. The first tests call the classifier, the organisation cleaner and the judge directly;
 * later ones go through the hook, which joins that verdict to a host policy and notes events in a
 * sink. Certificates come from one set shared by the tests, while the book that collects events is
 * made anew for each test or case. The book works on the test's own io_context, so that context
 * has to be polled before pending events are read. The last test covers the production policy and
 * its sessions.
 */
#include "LumorraMacKit/origin/LumorraOriginTrust.h"

#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackTrust.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Text.h"
#include "LumorraMacKit/origin/LumorraOrigin.h"
#include "LumorraMacKit/origin/LumorraOriginBook.h"
#include "LumorraMacKit/origin/LumorraOriginEventSink.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace lumorra::mackit;
using namespace lumorra::testing;
namespace core = lumorra::core;
using Rejection = LumorraOriginTrust::Rejection;

namespace {

const std::string kApiHost = "api.service.test";
const std::string kRelayHost = "relay.service.test";
const std::string kOtherHost = "downloads.other.test";
const std::string kLeafOrg = "Origin Leaf Org";

// The host goes in as common name and as host name. A null issuer makes the leaf sign itself, and
// an empty organisation leaves the subject without one.
Certificate leafFor(const std::string& host, const Certificate* issuer, const std::string& organization = kLeafOrg) {
    CertificateSpec spec;
    spec.commonName = host;
    spec.organization = organization;
    spec.hostNames = {host};
    return makeCertificate(spec, issuer);
}

struct Pki {
    Certificate root;
    Certificate intermediate;
    Certificate leaf;         // api.service.test
    Certificate otherLeaf;    // a host outside the policy
    Certificate wrongName;    // served for api.service.test, names another host
    Certificate selfSigned;   // api.service.test, its own issuer

    // Issuers have to exist before what they sign, so the order is root, intermediate, leaves. The
    // intermediate reuses the root's spec and so keeps its authority flag.
    Pki() {
        CertificateSpec authority;
        authority.authority = true;
        authority.commonName = "Origin Test Root";
        root = makeCertificate(authority);
        authority.commonName = "Origin Test Intermediate";
        intermediate = makeCertificate(authority, &root);
        leaf = leafFor(kApiHost, &intermediate);
        otherLeaf = leafFor(kOtherHost, &intermediate);
        // Chains to the same root as the good leaf, so only the name check can refuse it.
        wrongName = leafFor("elsewhere.service.test", &intermediate);
        selfSigned = leafFor(kApiHost, nullptr, "Self Signer");
    }
};

// Built on first use and then kept, so digests taken in one place match the certificates served in
// another.
const Pki& pki() {
    static const Pki p;
    return p;
}

// kOtherHost is left out on purpose: it stands for hosts that the policy does not cover.
LumorraOriginPolicy policyPinning(std::set<std::string> pins) { return {{kApiHost, kRelayHost}, std::move(pins)}; }

// Leaf first: the judge takes the organisation from the front certificate and the prefix from the
// first digest it can compute.
std::vector<std::vector<std::uint8_t>> verifiedChain() { return {pki().leaf.der, pki().intermediate.der, pki().root.der}; }

// A book on the test's context, in the test's home.
std::shared_ptr<LumorraOriginBook> bookOn(boost::asio::io_context& io, const std::filesystem::path& home) {
    LumorraOriginBook::Options options;
    options.file = home / ".lumorra" / "origin-identity-pending.json";
    options.endpoint = "https://" + kApiHost + "/api/v1/origin-identity";
    // A fixed clock keeps the book independent of the time at which the test runs.
    options.now = [] { return 1'700'000'000'000.0; };
    // These tests look only at what is pending, so an attempt to send fails the test at once.
    options.post = [](core::HttpRequest, std::function<void(int)>) { ADD_FAILURE() << "nothing is sent"; };
    // Work that the book hands to this executor runs only while the test runs or polls `io`.
    options.blockingPool = io.get_executor();
    return LumorraOriginBook::create(std::move(options));
}

// An io_context that has run out of work stays stopped, and poll() would then return without
// running anything; restart() clears that. poll() runs what is ready and does not wait for later
// timers.
void settle(boost::asio::io_context& io) {
    io.restart();
    io.poll();
}

}  // namespace

TEST(LumorraOriginTrust, ClassifiesTheVerifierReason) {
    // The reason is free text from the verifier, so wording decides: both spellings of self-signed
    // count, as do several phrasings of a name mismatch. Whatever is not recognised, the empty
    // reason included, falls back to untrustedChain.
    const std::vector<std::pair<std::string, Rejection>> cases{
        {"self-signed certificate", Rejection::selfSigned},
        {"self signed certificate in certificate chain", Rejection::selfSigned},
        {"Hostname mismatch", Rejection::nameMismatch},
        {"certificate name mismatch", Rejection::nameMismatch},
        {"leaf does not match the host", Rejection::nameMismatch},
        {"certificate has expired", Rejection::untrustedChain},
        {"unable to get local issuer certificate", Rejection::untrustedChain},
        {"", Rejection::untrustedChain},
    };
    for (const auto& [reason, expected] : cases) {
        EXPECT_EQ(LumorraOriginTrust::classify(reason), expected) << reason;
    }
}

TEST(LumorraOriginTrust, OrganisationIsCleanedCutAndTrimmed) {
    const std::string sixty(60, 'a');
    std::string decomposed;
    // Each character takes three bytes and two code points. Of the 65, the first 64 must remain,
    // which is 64 * 3 = 192 bytes; a cut at 64 bytes or 64 code points would give a shorter
    // string.
    for (int i = 0; i < 65; ++i) decomposed += "e\xCC\x81";  // "e" + combining acute: one character each
    // The literal is split after \x7f because the following c would otherwise be read as one more
    // hex digit. The explicit length 9 takes in the closing NUL, so that too has to be removed as
    // a control character.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"Lumorra Inc", "Lumorra Inc"},
        {"  Lumorra\x01 In\x7f""c\n", "Lumorra Inc"},
        {std::string("\x01\x02 \t\x1f\x7f  ", 9), std::nullopt},
        {"", std::nullopt},
        // 70 characters: the first 64 end in spaces, which the trim then takes away.
        {sixty + "    " + "bbbbbb", sixty},
        {decomposed, decomposed.substr(0, 64 * 3)},
    };
    for (const auto& [raw, expected] : cases) {
        EXPECT_EQ(LumorraOriginTrust::organisation(raw), expected) << raw;
    }
}

TEST(LumorraOriginTrust, LeafOrganisationIsTheSubjectsFirstOrganisation) {
    EXPECT_EQ(LumorraOriginTrust::leafOrganisation(pki().leaf.der), kLeafOrg);
    EXPECT_EQ(LumorraOriginTrust::leafOrganisation(leafFor(kApiHost, &pki().intermediate, "").der), std::nullopt);
    // 30 00 is a well-formed empty SEQUENCE but holds no certificate, so there is no subject to
    // read.
    EXPECT_EQ(LumorraOriginTrust::leafOrganisation(std::vector<std::uint8_t>{0x30, 0x00}), std::nullopt);
}

TEST(LumorraOriginTrust, JudgesPinsOnlyAfterTheSystemTrustedTheChain) {
    const auto chain = verifiedChain();
    const std::string leafPrefix = pki().leaf.spkiSha256.substr(0, 8);

    // A default Judgement means accepted. The pin is on the root, so a match anywhere in the chain
    // is enough.
    EXPECT_EQ(LumorraOriginTrust::judge(chain, true, "", {pki().root.spkiSha256}), LumorraOriginTrust::Judgement{});
    // An empty pin set accepts nothing, even when the system trusts the chain.
    EXPECT_EQ(LumorraOriginTrust::judge(chain, true, "", {}),
              (LumorraOriginTrust::Judgement{Rejection::pinMismatch, kLeafOrg, leafPrefix}));
    // The leaf's own pin is present here, yet it cannot make up for the system's refusal, and the
    // reason given is the system's.
    EXPECT_EQ(LumorraOriginTrust::judge(chain, false, "certificate has expired", {pki().leaf.spkiSha256}),
              (LumorraOriginTrust::Judgement{Rejection::untrustedChain, kLeafOrg, leafPrefix}));
    // Without certificates there is nothing to match and nothing to describe, so the result is a
    // mismatch with both details absent.
    EXPECT_EQ(LumorraOriginTrust::judge({}, true, "", {pki().leaf.spkiSha256}),
              (LumorraOriginTrust::Judgement{Rejection::pinMismatch, std::nullopt, std::nullopt}));

    // A certificate that does not parse loses only its digest: the others still count, and the
    // prefix is that of the first digest there is.
    std::vector<std::vector<std::uint8_t>> withBroken{{0x30, 0x85, 0x00}, pki().intermediate.der, pki().root.der};
    // In the first entry 0x85 announces five length octets, a form the key reader refuses.
    EXPECT_TRUE(LumorraOriginTrust::judge(withBroken, true, "", {pki().intermediate.spkiSha256}).accepted());
    // The organisation does not move on to the next certificate as the prefix does: it stays
    // absent when the leaf cannot be read.
    EXPECT_EQ(LumorraOriginTrust::judge(withBroken, true, "", {}),
              (LumorraOriginTrust::Judgement{Rejection::pinMismatch, std::nullopt,
                                             pki().intermediate.spkiSha256.substr(0, 8)}));
}

TEST(LumorraOriginTrust, HookNormalisesTheHostAndNotesOnlyServiceHosts) {
    TemporaryHome home;
    boost::asio::io_context io;
    auto book = bookOn(io, home.path());
    const auto hook = LumorraOriginTrust::hook(policyPinning({pki().intermediate.spkiSha256}), book);

    core::PresentedChain presented;
    // Spaces, line break, capitals and the trailing dot all have to go before the policy lookup;
    // otherwise this service host would pass as an outside one and escape pinning.
    presented.host = " API.Service.Test. \n";
    presented.certificates = verifiedChain();
    presented.systemTrusted = false;
    presented.systemError = "self-signed certificate";
    EXPECT_FALSE(hook(presented));

    presented.systemTrusted = true;
    presented.systemError.clear();
    // The pin is on the intermediate. This acceptance follows a refusal of the same host and gives
    // the second event.
    EXPECT_TRUE(hook(presented));
    EXPECT_TRUE(hook(presented));  // a second acceptance is not noted again

    presented.host = kOtherHost;  // outside the policy: the system's verdict, unpinned, nothing noted
    presented.certificates = {pki().otherLeaf.der, pki().intermediate.der, pki().root.der};
    EXPECT_TRUE(hook(presented));
    // The refusal of an outside host goes back to the caller but is not noted either.
    presented.systemTrusted = false;
    EXPECT_FALSE(hook(presented));

    // Five verdicts were given above, and two events must remain: the refusal and the first
    // acceptance of the service host.
    settle(io);
    const auto events = book->pending().events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].hostname, kApiHost);
    EXPECT_EQ(events[0].result, "rejected");
    EXPECT_EQ(events[0].rejection, "self_signed");
    EXPECT_EQ(events[1].hostname, kApiHost);
    EXPECT_EQ(events[1].result, "verified");
}

namespace {

// `answered` means status 200. Both members stay unset when the request never ended or came back
// with another status.
struct Outcome {
    bool answered = false;
    std::optional<core::URLErrorCode> error;
};

class LumorraOriginLoopbackTest : public ::testing::Test {
protected:
    // Makes one request to a new server that presents `served`, with a new client, so no
    // connection or session of an earlier case can spare the handshake and its verdict.
    Outcome fetch(const LumorraOriginPolicy& policy, const ServerTls& served, const std::string& host) {
        LoopbackHttpServer::Options serverOptions;
        serverOptions.tls = served;
        LoopbackHttpServer server(serverOptions);

        core::HttpClient::Options options;
        // The test root is handed over as an anchor, so that chains ending in it can pass the
        // verifier and reach the pin check.
        options.network = LumorraOrigin::networkOptions(policy, book_, false, {pki().root.certificatePem});
        // Sends the name to the loopback address without DNS. The key is lowercased for the case
        // with capitals, but keeps its trailing dot.
        options.network.hostAddresses[core::asciiLowercased(host)] = "127.0.0.1";
        core::HttpClient client(options);

        core::HttpRequest request;
        request.url = server.url(host, "/api/v1/remote-host/presence");
        TestTask<core::HttpResponse> task(io_.get_executor(), client.send(request));
        runUntil(io_, [&] { return task.done(); });
        if (!task.done()) {
            ADD_FAILURE() << "the request to " << host << " never ended";
            return {};
        }
        // The verdict may have left work for the book on this context; it has to run before the
        // caller reads the pending events.
        settle(io_);

        Outcome outcome;
        try {
            // value() rethrows the request's error. Anything other than a URLError leaves this
            // function and fails the test.
            outcome.answered = task.value().status == 200;
        } catch (const core::URLError& e) {
            outcome.error = e.urlCode();
        }
        return outcome;
    }

    TemporaryHome home_;
    boost::asio::io_context io_;
    // Declared last because it is built from the home and the context, and so is also destroyed
    // before them.
    std::shared_ptr<LumorraOriginBook> book_ = bookOn(io_, home_.path());
};

}  // namespace

TEST_F(LumorraOriginLoopbackTest, EachChainGetsItsVerdictAndEachRefusalItsEvent) {
    const Pki& p = pki();
    const ServerTls apiChain = servedChain(p.leaf, p.intermediate);
    struct Case {
        const char* name;
        std::set<std::string> pins;
        ServerTls served;
        std::string host;
        std::optional<std::string> rejection;  // none: accepted
        std::optional<std::string> leafOrg;
        std::string prefixOf;  // digest whose first 8 digits the event carries
        core::URLErrorCode refusal = core::URLErrorCode::serverCertificateUntrusted;
    };
    // Accepted cases leave the last three columns empty. The self-signed case pins its own key and
    // is still refused, since a pin only counts on a chain the system trusts. The pin of 64 times
    // `a` has the length of a digest but matches no key here.
    const std::vector<Case> cases{
        {"pin on the leaf", {p.leaf.spkiSha256}, apiChain, kApiHost, {}, {}, {}},
        {"pin on the intermediate", {p.intermediate.spkiSha256}, apiChain, kApiHost, {}, {}, {}},
        {"pin on the root", {p.root.spkiSha256}, apiChain, kApiHost, {}, {}, {}},
        {"no pin matches", {std::string(64, 'a')}, apiChain, kApiHost, "pin_mismatch", kLeafOrg, p.leaf.spkiSha256},
        {"no pins at all", {}, apiChain, kApiHost, "pin_mismatch", kLeafOrg, p.leaf.spkiSha256},
        {"self-signed leaf, its key pinned", {p.selfSigned.spkiSha256}, ServerTls{p.selfSigned.certificatePem,
         p.selfSigned.privateKeyPem}, kApiHost, "self_signed", "Self Signer", p.selfSigned.spkiSha256,
         core::URLErrorCode::serverCertificateHasUnknownRoot},
        {"leaf of another name", {p.root.spkiSha256}, servedChain(p.wrongName, p.intermediate), kApiHost,
         "name_mismatch", kLeafOrg, p.wrongName.spkiSha256},
        // Noted under the service host it normalises to; the verifier matches no name with a trailing dot.
        {"host in another case with a trailing dot", {p.root.spkiSha256}, apiChain, "API.Service.Test.",
         "name_mismatch", kLeafOrg, p.leaf.spkiSha256},
        {"host outside the policy, unpinned", {}, servedChain(p.otherLeaf, p.intermediate), kOtherHost, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pending events live in a file under the home, so it is removed before the new book is
        // made; otherwise events of the previous case could be counted in this one.
        std::filesystem::remove_all(home_.path() / ".lumorra");
        book_ = bookOn(io_, home_.path());
        const Outcome outcome = fetch(policyPinning(c.pins), c.served, c.host);
        const auto events = book_->pending().events;
        if (!c.rejection) {
            EXPECT_TRUE(outcome.answered);
            // Unlike in the hook test, no refusal came before this acceptance, and so no verified
            // event is expected.
            EXPECT_TRUE(events.empty());
            continue;
        }
        EXPECT_FALSE(outcome.answered);
        EXPECT_EQ(outcome.error, c.refusal);
        // Stops here on a wrong count, because the lines below index the first event.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].hostname, kApiHost);
        EXPECT_EQ(events[0].result, "rejected");
        EXPECT_EQ(events[0].rejection, c.rejection);
        EXPECT_EQ(events[0].leafOrg, c.leafOrg);
        EXPECT_EQ(events[0].spkiPrefix, c.prefixOf.substr(0, 8));
        EXPECT_EQ(events[0].deviceId, "unscoped");
        EXPECT_EQ(events[0].winningPath, std::nullopt);
    }
}

namespace {

// A sink whose first note blocks until released; every later note returns at once.
class BlockingSink final : public LumorraOriginEventSink {
public:
    void noteRejected(const std::string&, std::optional<std::string>, std::optional<std::string>,
                      std::optional<std::string>) override {
        note();
    }
    void noteVerified(const std::string&) override { note(); }

    // Waits (bounded only so that a fault fails instead of hanging) until the first note is blocked.
    bool awaitBlocked() {
        std::unique_lock lock(mutex_);
        // note() holds the mutex from raising `calls_` until its wait gives it up, so seeing the
        // count above zero here means the first note is already waiting. The predicate also covers
        // a note that came before this call.
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_ > 0; });
    }
    void release() {
        {
            const std::scoped_lock lock(mutex_);
            // Set under the mutex, so that the change cannot fall between the waiter's check and
            // its sleep and leave it waiting for good.
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    void note() {
        std::unique_lock lock(mutex_);
        // The count is raised after the comparison: the first call sees 0 and goes on to wait,
        // later ones see 1 or more and return.
        if (calls_++ > 0) return;
        // Wakes awaitBlocked(). The same condition variable also carries the release, hence
        // notify_all and a predicate on each wait.
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }

    // Guards `calls_` and `released_`.
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool released_ = false;
};

}  // namespace

TEST(LumorraOriginTrust, AHandshakeCompletesWhileAnotherWaitsInsideTheSink) {
    const Pki& p = pki();
    auto sink = std::make_shared<BlockingSink>();
    LoopbackHttpServer::Options serverOptions;
    serverOptions.tls = servedChain(p.leaf, p.intermediate);
    LoopbackHttpServer server(serverOptions);
    core::HttpClient::Options options;
    // With the system's anchors off, the test root is the only one the chain can end in.
    options.network.trust.systemAnchors = false;
    options.network.trust.extraAnchorsPem = {p.root.certificatePem};
    options.network.trust.hook = LumorraOriginTrust::hook(policyPinning({p.leaf.spkiSha256}), sink);
    options.network.hostAddresses[kApiHost] = "127.0.0.1";
    core::HttpClient client(options);
    core::HttpRequest request;
    request.url = server.url(kApiHost, "/api/v1/remote-host/presence");

    // The first handshake's verdict blocks its thread inside the sink.
    boost::asio::io_context blocked;
    // Each request gets an io_context of its own, so that a blocked first verdict holds up
    // `firstThread` and not the thread that drives the second request.
    TestTask<core::HttpResponse> first(blocked.get_executor(), client.send(request));
    std::thread firstThread([&] { blocked.run(); });
    ASSERT_TRUE(sink->awaitBlocked());

    boost::asio::io_context free;
    TestTask<core::HttpResponse> second(free.get_executor(), client.send(request));
    // If the hook let one verdict wait for another, the second request would never end. The loop
    // runs in slices of 5 ms so that the deadline is checked again and the test fails instead of
    // hanging.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!second.done() && std::chrono::steady_clock::now() < bound) free.run_one_for(std::chrono::milliseconds(5));
    // Sampled before the release, because afterwards the first request may end at any moment and
    // the comparison would prove nothing.
    const bool completedMeanwhile = second.done() && !first.done();

    // Has to come before join(): the first thread cannot finish while its note is waiting.
    sink->release();
    firstThread.join();
    EXPECT_TRUE(completedMeanwhile);
    EXPECT_EQ(second.value().status, 200);
    EXPECT_EQ(first.value().status, 200);
}

TEST(LumorraOriginPolicy, EveryControlPlaneHostIsPinnedAndTheSessionRefusesPlainHttp) {
    const LumorraOriginPolicy& production = LumorraOriginPolicy::production();
    for (const std::string& url : lumorra::protocol::RemoteControlPlaneEndpoints::production()) {
        EXPECT_TRUE(production.hosts.contains(*LumorraOriginPolicy::hostOf(url))) << url;
    }
    EXPECT_TRUE(production.hosts.contains(LumorraOriginPolicy::relayHost()));

    // An override endpoint gets a client of its own whose policy pins its host too.
    const auto covered = production.covering({"https://Override.Service.Test.:8443/base"});
    // Scheme, port, path, capitals and trailing dot are gone: only the bare host name enters the
    // policy.
    EXPECT_TRUE(covered.hosts.contains("override.service.test"));
    EXPECT_EQ(covered.pins, production.pins);
    const lumorra::protocol::RemoteControlPlaneEndpoints shared(lumorra::protocol::RemoteControlPlaneEndpoints::production());
    const lumorra::protocol::RemoteControlPlaneEndpoints override({"https://override.service.test:8443"});
    // Sessions are compared by address. Production endpoints share the default client, while an
    // override gets another one that is kept and returned again for the same endpoint.
    EXPECT_EQ(&LumorraOrigin::session(shared), &LumorraOrigin::session());
    EXPECT_NE(&LumorraOrigin::session(override), &LumorraOrigin::session());
    EXPECT_EQ(&LumorraOrigin::session(override), &LumorraOrigin::session(override));

    boost::asio::io_context io;
    core::HttpRequest request;
    request.url = "http://" + LumorraOriginPolicy::apiHost() + "/api/v1/remote-host/presence";
    TestTask<core::HttpResponse> task(io.get_executor(), LumorraOrigin::session().send(request));
    // The refusal arrives as the error of the awaited send, so the context has to run before
    // value() can throw it.
    io.run();
    try {
        task.value();
        ADD_FAILURE() << "sent";
    } catch (const core::URLError& e) {
        EXPECT_EQ(e.urlCode(), core::URLErrorCode::appTransportSecurityRequiresSecureConnection);
    }
}
