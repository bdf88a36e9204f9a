/*
 * Checks how a list of control-plane base URLs moves from one endpoint to the next as requests
 * fail. Failures and statuses are recorded against the URL they came from: one failure before
 * sending rotates at once, two possibly sent ones in a row rotate as well, and a success clears
 * the count. The first tests feed recordings in directly and read baseURL() and the log; the
 * transport tests send requests through data() to loopback HTTPS servers and also check whether a
 * request is repeated. A manual clock drives both the return to the primary and the request
 * time-outs.
 */
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "tests/signalling/LoopbackTestSupport.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::URLError;
using lumorra::core::URLErrorCode;
using lumorra::protocol::RemoteControlPlaneEndpoints;
using lumorra::protocol::RemoteEndpointError;
using lumorra::protocol::RemoteEndpointFailureKind;
using lumorra::core::HttpClient;
using lumorra::core::HttpRequest;
using lumorra::core::HttpResponse;
using lumorra::testing::kServiceHost;
using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::ManualClock;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;
using Kind = RemoteEndpointFailureKind;

const std::string kPrimary = "https://primary.lumorra.test:8443";
const std::string kBackup = "https://backup.lumorra.test:9443";

std::exception_ptr urlError(URLErrorCode code) { return std::make_exception_ptr(URLError(code)); }

// What one recording does to the primary of a fresh pair, told apart by the maybe-sent failures
// around it: a failure rotates at once, a success resets the count, "nothing" lets the second rotate.
enum class Effect { failure, success, nothing };

// The first time-out brings the count to one. If `recording` itself rotates, the answer is
// failure, which covers a single not-sent failure as well as a maybe-sent one that becomes the
// second in a row. Otherwise another time-out follows: it rotates if the count was left at one
// (nothing) and does not if the count was cleared (success).
Effect effectOf(ManualClock& clock, const std::function<void(RemoteControlPlaneEndpoints&)>& recording) {
    RemoteControlPlaneEndpoints endpoints({kPrimary, kBackup}, clock, [](const std::string&) {});
    endpoints.record(urlError(URLErrorCode::timedOut), kPrimary + "/api");
    recording(endpoints);
    if (endpoints.baseURL() == kBackup) return Effect::failure;
    endpoints.record(urlError(URLErrorCode::timedOut), kPrimary + "/api");
    return endpoints.baseURL() == kBackup ? Effect::nothing : Effect::success;
}

class RemoteControlPlaneEndpointsTest : public ::testing::Test {
protected:
    ManualClock clock_;
    std::vector<std::string> log_;
    // Declared last because it is given `clock_` and its log callback writes to `log_`; both must
    // exist before it and outlive it.
    RemoteControlPlaneEndpoints endpoints_{{kPrimary, kBackup}, clock_,
                                           [this](const std::string& line) { log_.push_back(line); }};
};

TEST_F(RemoteControlPlaneEndpointsTest, StatusesCountAsSuccessMaybeSentOrNothing) {
    struct Case {
        int status;
        Kind kind;
        Effect effect;
    };
    // The rows sit on the edges of the bands: up to 499 the server has answered and the count is
    // cleared, 500 to 519 and 531 leave it alone, and 520 to 530 count as maybe sent.
    const Case cases[] = {
        {200, Kind::ignored, Effect::success},   {401, Kind::ignored, Effect::success},
        {404, Kind::ignored, Effect::success},   {429, Kind::ignored, Effect::success},
        {499, Kind::ignored, Effect::success},   {500, Kind::ignored, Effect::nothing},
        {503, Kind::ignored, Effect::nothing},   {519, Kind::ignored, Effect::nothing},
        {520, Kind::maybeSent, Effect::failure}, {530, Kind::maybeSent, Effect::failure},
        {531, Kind::ignored, Effect::nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Kind kind{};
        // The returned kind is `ignored` both for a success and for a status that changes nothing,
        // so the effect has to be observed separately to tell them apart.
        EXPECT_EQ(effectOf(clock_, [&](auto& e) { kind = e.recordStatus(c.status, kPrimary + "/api"); }), c.effect);
        EXPECT_EQ(kind, c.kind);
    }
}

TEST_F(RemoteControlPlaneEndpointsTest, ErrorsAreClassifiedByTheirURLErrorCode) {
    using C = URLErrorCode;
    // notSent means the request cannot have reached the server, so repeating it cannot carry it
    // out twice; maybeSent leaves that open. A lost connection or a missing network is ignored,
    // and so does not count against the endpoint.
    const std::pair<C, Kind> codes[] = {
        {C::cannotFindHost, Kind::notSent},
        {C::dnsLookupFailed, Kind::notSent},
        {C::cannotConnectToHost, Kind::notSent},
        {C::secureConnectionFailed, Kind::notSent},
        {C::serverCertificateHasBadDate, Kind::notSent},
        {C::serverCertificateUntrusted, Kind::notSent},
        {C::serverCertificateHasUnknownRoot, Kind::notSent},
        {C::serverCertificateNotYetValid, Kind::notSent},
        {C::clientCertificateRejected, Kind::notSent},
        {C::clientCertificateRequired, Kind::notSent},
        {C::appTransportSecurityRequiresSecureConnection, Kind::notSent},
        {C::timedOut, Kind::maybeSent},
        {C::badServerResponse, Kind::maybeSent},
        {C::cancelled, Kind::ignored},
        {C::networkConnectionLost, Kind::ignored},
        {C::notConnectedToInternet, Kind::ignored},
        {C::cannotParseResponse, Kind::ignored},
        {C::dataLengthExceedsMaximum, Kind::ignored},
        {C::badURL, Kind::ignored},
    };
    for (auto [code, kind] : codes) {
        EXPECT_EQ(RemoteControlPlaneEndpoints::classify(urlError(code)), kind) << lumorra::core::urlErrorName(code);
    }
    // A URLError whose "never sent" flag is set is still classified by its code alone.
    EXPECT_EQ(RemoteControlPlaneEndpoints::classify(std::make_exception_ptr(URLError(C::timedOut, "", true))),
              Kind::maybeSent);
    // Errors of other types, and a null exception pointer, are ignored rather than rethrown to the
    // caller.
    EXPECT_EQ(RemoteControlPlaneEndpoints::classify(std::make_exception_ptr(
                  boost::system::system_error(boost::asio::error::operation_aborted))),
              Kind::ignored);
    EXPECT_EQ(RemoteControlPlaneEndpoints::classify(std::make_exception_ptr(lumorra::core::Error("x"))), Kind::ignored);
    EXPECT_EQ(RemoteControlPlaneEndpoints::classify(std::exception_ptr()), Kind::ignored);
}

TEST_F(RemoteControlPlaneEndpointsTest, RotationIsLoggedWithTheKindOfFailure) {
    // The two maybe-sent failures have different codes but share one count: the time-out leaves
    // the primary in place and the bad response moves to the backup. One not-sent failure on the
    // backup then wraps round to the primary. The log line names the kind of the failure that
    // caused the move, not of those before it.
    EXPECT_EQ(endpoints_.record(urlError(URLErrorCode::timedOut), kPrimary), Kind::maybeSent);
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(endpoints_.record(urlError(URLErrorCode::badServerResponse), kPrimary), Kind::maybeSent);
    EXPECT_EQ(endpoints_.record(urlError(URLErrorCode::cannotConnectToHost), kBackup), Kind::notSent);
    EXPECT_EQ(log_, (std::vector<std::string>{"remote-endpoint rotated after in-flight failure",
                                              "remote-endpoint rotated after pre-send failure"}));
    // Nothing is recorded without a URL.
    EXPECT_EQ(endpoints_.record(urlError(URLErrorCode::cannotConnectToHost), std::nullopt), Kind::notSent);
    EXPECT_EQ(log_.size(), 2u);
}

// A clock and a log that ask the endpoints from another thread whether their lock is free.
class LockProbe : public ManualClock {
public:
    // Stays null while the endpoints are being constructed, since they need this clock first;
    // check() does nothing until it is set.
    RemoteControlPlaneEndpoints* endpoints = nullptr;
    mutable int held = 0;
    // Kept, not awaited in check(): a wait for a thread blocked on a lock held here would never end.
    mutable std::vector<std::future<std::vector<std::string>>> asked;
    // How long a free lock may take to answer: a new thread on a loaded machine can wait seconds for
    // its first turn, so only a held lock (or a machine stalled this long) reaches it. A held lock
    // costs this much per check, which keeps the failing test inside ctest's time-out.
    static constexpr auto answerBound = std::chrono::seconds(30);

    // Called by the endpoints when they read the time, so a read made while they hold their lock
    // is caught here.
    lumorra::core::UptimePoint uptime() const override {
        check();
        return ManualClock::uptime();
    }
    void check() const {
        if (!endpoints) return;
        // The call has to run on a second thread, because asking on this one would not show
        // whether this thread holds the lock. std::launch::async guarantees that; a deferred call
        // would never report ready and would be counted as held.
        asked.push_back(std::async(std::launch::async, [e = endpoints] { return e->endpoints(); }));
        if (asked.back().wait_for(answerBound) != std::future_status::ready) ++held;
    }
};

TEST(RemoteControlPlaneEndpointsLocking, ClockIsReadAndTheLogWrittenOutsideTheLock) {
    LockProbe probe;
    RemoteControlPlaneEndpoints endpoints({kPrimary, kBackup}, probe, [&](const std::string&) { probe.check(); });
    probe.endpoints = &endpoints;
    endpoints.baseURL();
    endpoints.recordSuccess(kPrimary);
    endpoints.record(urlError(URLErrorCode::cannotConnectToHost), kPrimary);
    // `endpoints` is declared after `probe` and so destroyed before it. A thread still inside
    // endpoints() would then use a dead object, so all of them are waited for here.
    for (auto& asked : probe.asked) asked.wait();
    EXPECT_EQ(probe.held, 0);
}

TEST_F(RemoteControlPlaneEndpointsTest, ReprobeTimeIsSystemUptimeWhichStopsInSleep) {
    endpoints_.record(urlError(URLErrorCode::cannotFindHost), kPrimary);
    // An hour of sleep adds nothing to the uptime, so the backup stays current. The primary
    // returns at exactly 300 s of uptime: 299 s is too early and one more second is enough.
    clock_.suspend(1h);
    EXPECT_EQ(endpoints_.baseURL(), kBackup);
    clock_.advance(299s);
    EXPECT_EQ(endpoints_.baseURL(), kBackup);
    clock_.advance(1s);
    EXPECT_EQ(endpoints_.baseURL(), kPrimary);
}

TEST_F(RemoteControlPlaneEndpointsTest, FailedWebSocketOpeningCountsByItsHTTPAnswer) {
    auto refused = [](int status) {
        // The last argument stores the HTTP status in the error itself, which is what the rows
        // without a `responseStatus` rely on.
        return std::make_exception_ptr(URLError(URLErrorCode::badServerResponse, "", false, status));
    };
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::optional<int> responseStatus;
        Effect effect;
    };
    // The status outranks the error code. A time-out would be the second maybe-sent failure here
    // and rotate, but after a 101 it counts for nothing; badServerResponse is maybe sent by its
    // code, yet with a 401 it counts as a success. The code decides when there is no status at
    // all.
    const Case cases[] = {
        {"opened (101), then failed", urlError(URLErrorCode::timedOut), 101, Effect::nothing},
        {"refused with 401", refused(401), 401, Effect::success},
        {"refused with 401 known from the error", refused(401), std::nullopt, Effect::success},
        {"refused with 520", refused(520), 520, Effect::failure},
        {"refused with 503", refused(503), std::nullopt, Effect::nothing},
        {"no answer", urlError(URLErrorCode::cannotConnectToHost), std::nullopt, Effect::failure},
        {"no answer, cancelled", urlError(URLErrorCode::cancelled), std::nullopt, Effect::nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effectOf(clock_, [&](auto& e) {
                      // The endpoint is listed as https and the failing URL is wss, so recording
                      // has to match on host and port and not on the whole prefix.
                      e.recordHandshakeFailure(c.error, c.responseStatus, "wss://primary.lumorra.test:8443/room");
                  }),
                  c.effect);
    }
}

TEST_F(RemoteControlPlaneEndpointsTest, RebasingMovesHostAndPortOntoTheCurrentEndpoint) {
    // Makes the backup current; otherwise the primary URLs below would already be in place and
    // give nullopt.
    endpoints_.record(urlError(URLErrorCode::cannotConnectToHost), kPrimary);
    ASSERT_EQ(endpoints_.baseURL(), kBackup);
    // nullopt means there is nothing to change: the URL is already on the current endpoint, cannot
    // be parsed or is absent. Path, query, escapes and fragment are kept as written. A wss URL
    // stays wss, while plain http becomes https, and a primary URL without the port is still
    // recognised by its host.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {kPrimary + "/api/v1/remote-host/presence?x=1&y=%2F#part",
         kBackup + "/api/v1/remote-host/presence?x=1&y=%2F#part"},
        {"wss://primary.lumorra.test:8443/api/v1/remote/signal?sessionId=s", "wss://backup.lumorra.test:9443/api/v1/remote/signal?sessionId=s"},
        {"http://primary.lumorra.test/a", kBackup + "/a"},
        {kBackup + "/already/there", std::nullopt},
        {"wss://backup.lumorra.test:9443/ws", std::nullopt},
        {"not a url %%", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(endpoints_.rebasedOntoCurrent(url), expected) << url.value_or("(none)");
    }
}

TEST(RemoteControlPlaneEndpointsResolving, OverrideMustBeHTTPSAndOnlyAnotherHostGetsItsOwnInstance) {
    const auto& shared = RemoteControlPlaneEndpoints::shared();
    EXPECT_EQ(shared->endpoints(), RemoteControlPlaneEndpoints::production());
    EXPECT_EQ(RemoteControlPlaneEndpoints::production(),
              (std::vector<std::string>{RemoteControlPlaneEndpoints::primaryURL(),
                                        RemoteControlPlaneEndpoints::backupURL()}));
    const std::string primaryHost = "api.lumorra.example";
    // The rows below assume this is the primary's host. Should the primary move, the test stops
    // here instead of treating the old name as just another host.
    ASSERT_NE(RemoteControlPlaneEndpoints::primaryURL().find(primaryHost), std::string::npos);

    struct Case {
        std::optional<std::string> text;
        enum { shared, own, refused } answer;
    };
    // Text without a host falls back to the shared instance, and so does the primary's host on
    // another port. Once there is a host the scheme must be https in either case, so a missing
    // scheme is refused, and so is http even for the primary's own host.
    const Case cases[] = {
        {std::nullopt, Case::shared},
        {"not a url %%", Case::shared},
        {"relative/path", Case::shared},
        {"https:///no-host", Case::shared},
        {"https://" + primaryHost + ":8443", Case::shared},
        {"https://staging.lumorra.test", Case::own},
        {"HTTPS://staging.lumorra.test:8443", Case::own},
        {"http://staging.lumorra.test", Case::refused},
        {"wss://staging.lumorra.test", Case::refused},
        {"//staging.lumorra.test", Case::refused},
        {"http://" + primaryHost, Case::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        if (c.answer == Case::refused) {
            try {
                RemoteControlPlaneEndpoints::resolving(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const RemoteEndpointError& e) {
                EXPECT_EQ(e.code(), "RemoteEndpointError.overrideNotHTTPS");
                // The message must quote the rejected text. Every refused row has a text, so the
                // dereference holds.
                EXPECT_NE(std::string(e.what()).find(*c.text), std::string::npos);
            }
            continue;
        }
        auto resolved = RemoteControlPlaneEndpoints::resolving(c.text);
        if (c.answer == Case::shared) {
            // Compares the instances themselves, not their lists: an override that changes nothing
            // must share the rotation state with the rest of the process.
            EXPECT_EQ(resolved, shared);
        } else {
            EXPECT_NE(resolved, shared);
            EXPECT_EQ(resolved->endpoints(), std::vector<std::string>{*c.text});
            // An instance of its own has a single endpoint, so even a failure that would rotate a
            // pair leaves it where it is. The text is kept as written, upper-case scheme included.
            resolved->record(urlError(URLErrorCode::cannotConnectToHost), *c.text);
            EXPECT_EQ(resolved->baseURL(), *c.text);
        }
    }
}

// Requests through data() against loopback HTTPS servers of the service origin.
class RemoteControlPlaneEndpointsTransportTest : public ::testing::Test {
protected:
    static LoopbackHttpServer::Options tls() {
        LoopbackHttpServer::Options options;
        options.tls = lumorra::testing::serviceTls();
        return options;
    }
    static std::string base(const LoopbackHttpServer& server) { return server.url(kServiceHost, ""); }
    static std::string refusingBase() {
        return "https://" + kServiceHost + ":" + std::to_string(LoopbackHttpServer::refusingPort());
    }
    const std::string& refusing() const { return refusing_; }
    // The object is built straight into the caller's variable without a copy or move. Its log
    // callback captures the fixture, so it must not outlive the test.
    RemoteControlPlaneEndpoints endpoints(std::vector<std::string> list) {
        return RemoteControlPlaneEndpoints(std::move(list), clock_, [this](const std::string& l) { log_.push_back(l); });
    }
    HttpClient client() {
        HttpClient::Options options;
        options.network = lumorra::testing::serviceTrust();
        // Puts time-outs on the manual clock, so one expires when a test advances the clock and
        // not because the machine is slow.
        options.network.clock = &clock_;
        return HttpClient(options);
    }
    // The answer, or the URLError of the attempt answered with.
    std::variant<HttpResponse, URLError> exchange(RemoteControlPlaneEndpoints& e, HttpClient& c, HttpRequest r) {
        // The request runs on `io_`, which makes progress only while runUntil drives it. value()
        // rethrows what the task threw: a URLError becomes the result, and any other exception
        // escapes and fails the test.
        TestTask<HttpResponse> task(io_.get_executor(), e.data(std::move(r), c));
        lumorra::testing::runUntil(io_, [&] { return task.done(); });
        try {
            return task.value();
        } catch (const URLError& error) {
            return error;
        }
    }
    static URLErrorCode failureCode(const std::variant<HttpResponse, URLError>& outcome) {
        if (const auto* e = std::get_if<URLError>(&outcome)) return e->urlCode();
        ADD_FAILURE() << "answered " << std::get<HttpResponse>(outcome).status;
        // A filler after the failure has been reported; no caller expects this code, so its
        // comparison fails as well.
        return URLErrorCode::badURL;
    }

    boost::asio::io_context io_;
    ManualClock clock_;
    std::vector<std::string> log_;
    // Fixed once per test, because refusingBase() asks for a port on each call and the endpoint
    // list and request URLs must name the same one.
    const std::string refusing_ = refusingBase();
};

TEST_F(RemoteControlPlaneEndpointsTransportTest, RefusedConnectionRotatesAndRepeatsTheRequestOnceOnTheBackup) {
    LoopbackHttpServer backup(tls());
    ScriptedResponse answer;
    answer.status = 202;
    answer.body = "accepted";
    backup.setResponse(answer);
    // The refused connection rotates to the backup, and data() then sends the request again there.
    // The backup must see method, path, query, header and body unchanged, with only the origin
    // replaced.
    auto e = endpoints({refusing(), base(backup)});
    auto c = client();
    HttpRequest request;
    request.method = "POST";
    request.url = refusing() + "/api/v1/remote-host/presence?state=online&n=1";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = {'{', '}'};

    auto outcome = exchange(e, c, request);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(std::get<HttpResponse>(outcome).status, 202);
    auto received = backup.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/api/v1/remote-host/presence?state=online&n=1");
    EXPECT_EQ(received[0].body, "{}");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(e.baseURL(), base(backup));
    EXPECT_EQ(log_, std::vector<std::string>{"remote-endpoint rotated after pre-send failure"});
}

TEST_F(RemoteControlPlaneEndpointsTransportTest, ACertificateRefusalIsFinalAndNeverReachesTheBackup) {
    using lumorra::testing::makeCertificate;
    using lumorra::testing::serviceChain;
    // The same name under another root, and a leaf of the right root whose key is not pinned.
    const auto foreign = lumorra::testing::makeCertificateChain(kServiceHost);
    lumorra::testing::CertificateSpec spec;
    spec.commonName = kServiceHost;
    spec.hostNames = {kServiceHost};
    // Signed by the service's own intermediate, so the chain reaches the right root and the
    // refusal can come only from the key, whose hash is not the pinned one.
    const auto unpinned = makeCertificate(spec, &serviceChain().intermediate);
    struct Row {
        const char* name;
        lumorra::testing::ServerTls tls;
        URLErrorCode code;
    };
    const Row rows[] = {
        {"another root", lumorra::testing::servedChain(foreign.leaf, foreign.intermediate),
         URLErrorCode::serverCertificateHasUnknownRoot},
        {"unpinned key", lumorra::testing::servedChain(unpinned, serviceChain().intermediate),
         URLErrorCode::serverCertificateUntrusted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackHttpServer::Options wrong;
        wrong.tls = row.tls;
        LoopbackHttpServer primary(wrong);
        // This backup has the right certificate, so a repeat sent by mistake would succeed and
        // show up in its request list.
        LoopbackHttpServer backup(tls());
        log_.clear();
        auto e = endpoints({base(primary), base(backup)});
        auto c = client();
        HttpRequest request;
        request.method = "POST";
        request.url = base(primary) + "/api/v1/remote-host/presence";
        request.headers = {{"Authorization", "Bearer secret"}};

        EXPECT_EQ(failureCode(exchange(e, c, request)), row.code);
        // The refusal comes during the TLS handshake, before any HTTP is sent, so the
        // Authorization header reaches neither server.
        EXPECT_TRUE(primary.requests().empty());
        EXPECT_TRUE(backup.requests().empty());
        EXPECT_TRUE(log_.empty());
        // classify() calls both codes notSent, which would normally rotate and repeat. A refused
        // certificate is the exception: the endpoint stays current and the caller gets the error.
        EXPECT_EQ(e.baseURL(), base(primary));
        // The same refusal seen by a WebSocket opening does not rotate either.
        e.recordHandshakeFailure(std::make_exception_ptr(URLError(row.code)), std::nullopt, request.url);
        EXPECT_EQ(e.baseURL(), base(primary));
    }
}

TEST_F(RemoteControlPlaneEndpointsTransportTest, RepeatIsNeverRepeatedAndAOneElementInstanceNeverRepeats) {
    auto c = client();
    HttpRequest request;
    request.url = refusing() + "/api/v1/origin-identity";

    // Both refuse: the repeat records its own failure (which wraps back to the first) and its error
    // is the answer; a third attempt would have logged a third rotation.
    auto other = refusingBase();
    while (other == refusing()) other = refusingBase();
    // The first refusal moves to `other`, the repeat is refused there and moves back to the start,
    // which makes two log lines. The two addresses must differ, or the list would not hold two
    // distinct endpoints.
    auto pair = endpoints({refusing(), other});
    EXPECT_EQ(failureCode(exchange(pair, c, request)), URLErrorCode::cannotConnectToHost);
    EXPECT_EQ(log_.size(), 2u);
    EXPECT_EQ(pair.baseURL(), refusing());

    log_.clear();
    // With one endpoint there is nowhere to rotate, so the first refusal is the answer and nothing
    // is logged.
    auto single = endpoints({refusing()});
    EXPECT_EQ(failureCode(exchange(single, c, request)), URLErrorCode::cannotConnectToHost);
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(single.baseURL(), refusing());
}

TEST_F(RemoteControlPlaneEndpointsTransportTest, TimeOutIsRecordedAsMaybeSentAndNotRepeated) {
    LoopbackHttpServer primary(tls());
    LoopbackHttpServer backup(tls());
    ScriptedResponse hold;
    // The server takes the request and leaves it unanswered, so the client cannot tell whether it
    // was carried out.
    hold.kind = ScriptedResponse::Kind::hold;
    primary.setResponse(hold);
    clock_.attach(io_);
    auto e = endpoints({base(primary), base(backup)});
    auto c = client();
    HttpRequest request;
    request.url = base(primary) + "/api/v1/remote-host/claim";
    request.timeout = std::chrono::seconds(30);

    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        TestTask<HttpResponse> task(io_.get_executor(), e.data(request, c));
        // The clock may move only after the server has the request; advanced sooner, the time-out
        // could strike before anything was sent. The server keeps its earlier requests, so the
        // expected number equals the attempt.
        lumorra::testing::runUntil(io_, [&] { return primary.requests().size() == static_cast<std::size_t>(attempt); });
        // Exactly the request's own time-out of 30 s.
        clock_.advance(std::chrono::seconds(30));
        lumorra::testing::runUntil(io_, [&] { return task.done(); });
        EXPECT_THROW(task.value(), URLError);
        EXPECT_TRUE(backup.requests().empty());
    }
    // The second maybe-sent failure in a row rotates, but the request is still not repeated.
    EXPECT_EQ(log_, std::vector<std::string>{"remote-endpoint rotated after in-flight failure"});
    EXPECT_EQ(e.baseURL(), base(backup));
}

TEST_F(RemoteControlPlaneEndpointsTransportTest, EveryStatusIsAnAnswerAndIsRecorded) {
    LoopbackHttpServer primary(tls());
    ScriptedResponse answer;
    answer.status = 520;
    primary.setResponse(answer);
    // The second endpoint refuses connections, so a repeat after a 520 would surface as a URLError
    // instead of the status.
    auto e = endpoints({base(primary), refusing()});
    auto c = client();
    HttpRequest request;
    request.url = base(primary) + "/api/v1/remote-host/state";
    for (int i = 0; i < 2; ++i) {
        auto outcome = exchange(e, c, request);
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
        EXPECT_EQ(std::get<HttpResponse>(outcome).status, 520);
    }
    EXPECT_EQ(primary.requests().size(), 2u);
    // Two 520 answers in a row count as two maybe-sent failures and rotate, although both were
    // handed to the caller as ordinary responses.
    EXPECT_EQ(e.baseURL(), refusing());
}

}  // namespace
