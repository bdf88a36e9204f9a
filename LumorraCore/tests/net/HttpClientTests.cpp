/*
 * Drives HttpClient against scripted servers on loopback and checks the answer, the error code and
 * whether the request could have left the machine. The client coroutines run on the fixture's
 * io_context, which nothing runs in the background, so work advances while runToEnd, runUntil or
 * an attached ManualClock drives it. Collected exchanges go through exchange() and failure(),
 * which turn a URLError into a value; streamed ones call send() directly with the handlers of
 * recordingStream. The TLS cases share one certificate chain and differ in pins, host name, trust
 * and leaf. What the server recorded is compared with what the client claims, so neverSent() is
 * held against real traffic.
 */
#include "LumorraCore/net/HttpClient.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/AsyncTestSupport.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackTrust.h"
#include "LumorraCore/testing/TemporaryHome.h"

using namespace lumorra::core;
using namespace lumorra::testing;

namespace {

// The certificate chain is made for this name, so the TLS cases that connect under it pass the
// host name check, while "other.lumorra.test" fails it.
const std::string kServiceHost = "api.lumorra.test";

// Made on the first call and kept for the life of the process. Tests may therefore hold references
// or pointers into it, as the `leaf` pointers of the refusal cases do.
const CertificateChain& chain() {
    static const CertificateChain c = makeCertificateChain(kServiceHost);
    return c;
}

// The leaf is a parameter so that an expired one can be served under the same intermediate. The
// root is left out of what is served: the client has to know it already.
LoopbackHttpServer::Options tlsServer(const Certificate& leaf) {
    LoopbackHttpServer::Options options;
    options.tls = servedChain(leaf, chain().intermediate);
    return options;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Sets nothing but the URL; the rest keeps the defaults of HttpRequest, and callers change method,
// headers, body or limits afterwards.
HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

// Trusts the test root and maps both host names, of which the certificate covers just the first,
// so a wrong name can be tried without failing earlier. `seen` is filled during the exchange, so
// it must outlive it.
HttpClient::Options trustingOptions(std::vector<std::string> pins, std::vector<PresentedChain>* seen = nullptr) {
    HttpClient::Options options;
    options.network = pinnedLoopback(chain().root, std::move(pins), {kServiceHost, "other.lumorra.test"}, seen);
    return options;
}

class HttpClientTest : public ::testing::Test {
protected:
    // Runs the request to its end; the error, if any, comes back as a URLError.
    std::variant<HttpResponse, URLError> exchange(HttpClient& client, HttpRequest request) {
        // Only a URLError becomes a value. An exception of another type passes through and fails
        // the test where it was thrown.
        try {
            return runToEnd(io_, client.send(std::move(request)));
        } catch (const URLError& e) {
            return e;
        }
    }

    // For requests that must fail. If an answer comes instead, the failure is recorded and
    // `cancelled` is returned, a code none of the callers expects, so their own comparison fails
    // too and the test goes on to its end.
    URLError failure(HttpClient& client, HttpRequest request) {
        auto outcome = exchange(client, std::move(request));
        if (auto* e = std::get_if<URLError>(&outcome)) return *e;
        ADD_FAILURE() << "answered " << std::get<HttpResponse>(outcome).status;
        return URLError(URLErrorCode::cancelled);
    }

    // As a fixture member it outlives the clients, clocks and tasks that a test body declares,
    // which depend on it.
    boost::asio::io_context io_;
};

}  // namespace

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndAnswersAnyStatus) {
    LoopbackHttpServer server;
    HttpClient client(HttpClient::Options{});
    // An HTTP error status is still an answer: if the client turned 404 or 503 into a URLError,
    // the std::get below would throw.
    for (int status : {201, 404, 503}) {
        ScriptedResponse script;
        script.status = status;
        script.headers = {{"X-Reply", "yes"}};
        script.body = "answer";
        server.setResponse(script);

        auto request = get(server.url("/v1/items?x=1"));
        request.method = "POST";
        request.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
        request.body = {'{', '}'};
        auto response = std::get<HttpResponse>(exchange(client, request));
        EXPECT_EQ(response.status, status);
        // Sent as "X-Reply" and asked for in lower case, so this also holds header lookup to
        // ignoring case. The recorded request is asked the same way further down.
        EXPECT_EQ(response.header("x-reply"), "yes");
        EXPECT_EQ(text(response.body), "answer");
    }
    // The three requests are identical, so checking the last one is enough.
    auto recorded = server.requests().back();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.target, "/v1/items?x=1");
    EXPECT_EQ(recorded.header("authorization"), "Bearer t");
    // The test sets no Host header; the client has to derive it from the URL, port included
    // because it is not the default one.
    EXPECT_EQ(recorded.header("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(recorded.body, "{}");
}

TEST_F(HttpClientTest, PinnedChainIsAcceptedAndTheHookSeesAllOfIt) {
    LoopbackHttpServer server(tlsServer(chain().leaf));
    std::vector<PresentedChain> seen;
    // The pin is the intermediate's key, not the leaf's, so the exchange succeeds only if pins are
    // compared beyond the first certificate.
    HttpClient client(trustingOptions({chain().intermediate.spkiSha256}, &seen));

    auto response = std::get<HttpResponse>(exchange(client, get(server.url(kServiceHost, "/ok"))));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(server.requests().at(0).serverName, kServiceHost);
    // One connection must call the hook once. This is an ASSERT because the checks below index
    // seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, kServiceHost);
    EXPECT_TRUE(seen[0].systemTrusted);
    // The order is leaf, intermediate, root. The server was given just the first two, so the root
    // has to come from the chain the client built with its own trust.
    EXPECT_EQ(seen[0].certificates,
              (std::vector<std::vector<std::uint8_t>>{chain().leaf.der, chain().intermediate.der, chain().root.der}));
    EXPECT_EQ(seen[0].spkiSha256, (std::vector<std::string>{chain().leaf.spkiSha256, chain().intermediate.spkiSha256,
                                                             chain().root.spkiSha256}));
}

TEST_F(HttpClientTest, RefusedChainsNeverSendTheRequest) {
    CertificateSpec expiredSpec;
    expiredSpec.commonName = kServiceHost;
    expiredSpec.hostNames = {kServiceHost};
    // Valid from 48 to 24 hours ago, so it ran out a day before the test. It is signed by the
    // usual intermediate, which leaves the date as its one fault.
    expiredSpec.notBefore = std::chrono::hours(-48);
    expiredSpec.notAfter = std::chrono::hours(-24);
    Certificate expired = makeCertificate(expiredSpec, &chain().intermediate);

    struct Case {
        const char* name;
        HttpClient::Options options;
        std::string host;
        const Certificate* leaf;
        URLErrorCode expected;
    };
    // Maps the name to loopback but does not add the test root, so the chain ends at a root the
    // client does not know.
    HttpClient::Options systemOnly;
    systemOnly.network.hostAddresses = {{kServiceHost, "127.0.0.1"}};
    // Each case breaks one thing. The wrong-name and expired cases pin the real root key, so the
    // pin matches and cannot be the cause; the wrong pin has the length of a SHA-256 in hex but
    // fits no certificate here.
    const std::vector<Case> cases{
        {"wrong pin", trustingOptions({std::string(64, 'a')}), kServiceHost, &chain().leaf,
         URLErrorCode::serverCertificateUntrusted},
        {"wrong host name", trustingOptions({chain().root.spkiSha256}), "other.lumorra.test", &chain().leaf,
         URLErrorCode::serverCertificateUntrusted},
        {"unknown root", systemOnly, kServiceHost, &chain().leaf, URLErrorCode::serverCertificateHasUnknownRoot},
        {"expired leaf", trustingOptions({chain().root.spkiSha256}), kServiceHost, &expired,
         URLErrorCode::serverCertificateHasBadDate},
    };
    for (const auto& c : cases) {
        // A new server for each case, so the empty request list below speaks for that case alone.
        LoopbackHttpServer server(tlsServer(*c.leaf));
        HttpClient client(c.options);
        URLError e = failure(client, get(server.url(c.host, "/")));
        EXPECT_EQ(e.urlCode(), c.expected) << c.name << ": " << e.what();
        EXPECT_TRUE(e.neverSent()) << c.name;
        // The line above is the client's claim; this is the server's evidence for it.
        EXPECT_TRUE(server.requests().empty()) << c.name;
    }
}

TEST_F(HttpClientTest, HostNameCheckHoldsEvenWhenTheHookAccepts) {
    LoopbackHttpServer server(tlsServer(chain().leaf));
    // No pins are needed, as the hook is replaced by one that accepts any chain. What is left to
    // refuse the request is the name, which the leaf does not carry.
    auto options = trustingOptions({});
    options.network.trust.hook = [](const PresentedChain&) { return true; };
    HttpClient client(options);
    EXPECT_EQ(failure(client, get(server.url("other.lumorra.test", "/"))).urlCode(),
              URLErrorCode::serverCertificateUntrusted);
}

TEST_F(HttpClientTest, BodyOverTheCapIsRefusedWhileReading) {
    LoopbackHttpServer server;
    HttpClient client(HttpClient::Options{});
    struct Case {
        const char* name;
        ScriptedResponse script;
        bool refused;
    };
    ScriptedResponse announced;  // the rest of the announced body never comes: only an early refusal ends it
    // 100 MiB announced against a cap of 64 KiB, with 1 KiB really sent: the refusal has to come
    // from the announced length, since the bytes received stay under the cap.
    announced.announcedLength = 100u << 20;
    announced.body = std::string(1024, 'x');
    ScriptedResponse chunked;
    // Chunked transfer announces no total, so the client must count as it reads: 102400 bytes pass
    // the cap of 65536 on the way.
    chunked.chunked = true;
    chunked.body = std::string(100 * 1024, 'x');
    ScriptedResponse atCap;
    // Exactly 65536 bytes, equal to the cap, which is inclusive: one byte more would be refused.
    atCap.body = std::string(64 * 1024, 'x');
    for (const auto& c : {Case{"announced", announced, true}, Case{"chunked", chunked, true}, Case{"at cap", atCap, false}}) {
        server.setResponse(c.script);
        auto request = get(server.url("/big"));
        request.maxResponseBytes = 64 * 1024;
        auto outcome = exchange(client, request);
        if (c.refused) {
            ASSERT_TRUE(std::holds_alternative<URLError>(outcome)) << c.name;
            EXPECT_EQ(std::get<URLError>(outcome).urlCode(), URLErrorCode::dataLengthExceedsMaximum) << c.name;
            EXPECT_EQ(std::get<URLError>(outcome).number(), -1103);
        } else {
            ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << c.name;
            EXPECT_EQ(std::get<HttpResponse>(outcome).body.size(), 64u * 1024) << c.name;
        }
    }
}

TEST_F(HttpClientTest, RefusedConnectionIsNeverSentAndDroppedOneMaybeWas) {
    HttpClient client(HttpClient::Options{});
    // Nothing accepts connections on this port, so the request cannot have been sent and
    // neverSent() must be true.
    URLError refused = failure(client, get("http://127.0.0.1:" + std::to_string(LoopbackHttpServer::refusingPort()) + "/"));
    EXPECT_EQ(refused.urlCode(), URLErrorCode::cannotConnectToHost);
    EXPECT_EQ(refused.number(), -1004);
    EXPECT_TRUE(refused.neverSent());

    LoopbackHttpServer server;
    ScriptedResponse drop;
    drop.kind = ScriptedResponse::Kind::drop;
    server.setResponse(drop);
    URLError dropped = failure(client, get(server.url("/")));
    EXPECT_EQ(dropped.urlCode(), URLErrorCode::networkConnectionLost);
    // The connection was made before it was lost, so the server may have acted on the request. The
    // client must not claim otherwise, or a caller could repeat a request that already took
    // effect.
    EXPECT_FALSE(dropped.neverSent());
}

TEST_F(HttpClientTest, TimeOutAndCancellationEndARequestTheServerHolds) {
    LoopbackHttpServer server;
    ScriptedResponse hold;
    hold.kind = ScriptedResponse::Kind::hold;
    server.setResponse(hold);
    ManualClock clock;
    clock.attach(io_);
    HttpClient::Options options;
    options.network.clock = &clock;
    HttpClient client(options);

    auto request = get(server.url("/slow"));
    request.timeout = std::chrono::seconds(30);
    TestTask<HttpResponse> timed(io_.get_executor(), client.send(request));
    // The clock may move only once the server has the request. A time-out while still connecting
    // would be another case, and neverSent() below could then be true.
    runUntil(io_, [&] { return server.requests().size() == 1; });
    // 29 s must leave the request running and the next second, 30 in all, must end it, which pins
    // the limit from both sides.
    clock.advance(std::chrono::seconds(29));
    EXPECT_FALSE(timed.done());
    clock.advance(std::chrono::seconds(1));
    // Checked with no further run of io_, so it relies on advance() also running the work that the
    // clock wakes.
    ASSERT_TRUE(timed.done());
    try {
        timed.value();
        ADD_FAILURE() << "answered";
    } catch (const URLError& e) {
        EXPECT_EQ(e.urlCode(), URLErrorCode::timedOut);
        EXPECT_FALSE(e.neverSent());
    }

    TestTask<HttpResponse> cancelled(io_.get_executor(), client.send(get(server.url("/slow"))));
    // Two, because the timed-out request is still in the list. The clock stands still from here,
    // so cancellation is what ends this one.
    runUntil(io_, [&] { return server.requests().size() == 2; });
    cancelled.cancel();
    runUntil(io_, [&] { return cancelled.done(); });
    EXPECT_TRUE(cancelled.cancelled());
}

TEST_F(HttpClientTest, SpeaksHttpOverAUnixSocket) {
    // Declared before the server so that the directory holding the socket is removed after the
    // server has gone.
    TemporaryHome home;
    auto path = (home.path() / "service.sock").string();
    LoopbackHttpServer::Options options;
    options.unixSocketPath = path;
    LoopbackHttpServer server(options);
    ScriptedResponse script;
    script.body = "local";
    server.setResponse(script);
    HttpClient client(HttpClient::Options{});
    // The connection goes to the socket path; the URL still supplies the request target, which
    // must arrive as "/v1/status" without scheme or host.
    auto request = get("http://localhost/v1/status");
    request.unixSocketPath = path;
    auto response = std::get<HttpResponse>(exchange(client, request));
    EXPECT_EQ(text(response.body), "local");
    EXPECT_EQ(server.requests().at(0).target, "/v1/status");
}

TEST_F(HttpClientTest, RequiringTlsRefusesPlainHttpButToALoopbackHost) {
    LoopbackHttpServer server;
    HttpClient::Options options;
    options.requireTls = true;
    // Points the name at the running server, so a request wrongly let through would arrive there
    // and show in requests().
    options.network.hostAddresses["control.lumorra.test"] = "127.0.0.1";
    HttpClient client(options);
    const std::string port = std::to_string(server.port());
    // A name redirected to loopback is still a name: refused like any other host.
    for (const std::string& url : {"http://control.lumorra.test:" + port + "/", "http://10.0.0.1:" + port + "/"}) {
        const URLError error = failure(client, get(url));
        EXPECT_EQ(error.urlCode(), URLErrorCode::appTransportSecurityRequiresSecureConnection) << url;
        EXPECT_TRUE(error.neverSent());
    }
    // A socket path is refused as well, although the URL names localhost. Nothing listens at that
    // path, so a client that tried to connect first would report a different code.
    auto unix = get("http://localhost/");
    unix.unixSocketPath = "/nonexistent.sock";
    EXPECT_EQ(failure(client, unix).urlCode(), URLErrorCode::appTransportSecurityRequiresSecureConnection);
    // Must come before the last exchange, which is allowed and does reach the server.
    EXPECT_TRUE(server.requests().empty());

    EXPECT_EQ(std::get<HttpResponse>(exchange(client, get("http://127.0.0.1:" + port + "/"))).status, 200);
}

TEST_F(HttpClientTest, MalformedUrlsFailBeforeConnecting) {
    HttpClient client(HttpClient::Options{});
    struct Case {
        const char* url;
        URLErrorCode expected;
    };
    // Text that does not parse, or that has an empty host, is badURL; a well-formed URL with a
    // scheme other than HTTP's is unsupportedURL. "ws" belongs to the second group, as this client
    // does not speak it.
    for (auto c : {Case{"not a url", URLErrorCode::badURL}, Case{"http:///nohost", URLErrorCode::badURL},
                   Case{"ftp://127.0.0.1/", URLErrorCode::unsupportedURL},
                   Case{"ws://127.0.0.1/", URLErrorCode::unsupportedURL}}) {
        EXPECT_EQ(failure(client, get(c.url)).urlCode(), c.expected) << c.url;
    }
}

namespace {

// Keeps the order of the handler calls apart from the bytes they delivered, so a test can check
// either.
struct Streamed {
    std::vector<std::string> events;  // "head <status>" then one entry per piece
    std::string body;
};

// The handlers hold a reference to `into`, so it must outlive the exchange that uses the stream.
HttpBodyStream recordingStream(Streamed& into) {
    HttpBodyStream stream;
    stream.head = [&into](const HttpResponse& head) {
        EXPECT_TRUE(head.body.empty());
        into.events.push_back("head " + std::to_string(head.status));
    };
    stream.body = [&into](std::span<const std::uint8_t> piece) {
        into.events.push_back("piece");
        into.body.append(piece.begin(), piece.end());
    };
    return stream;
}

}  // namespace

TEST_F(HttpClientTest, StreamedBodyArrivesPieceByPieceAfterItsHead) {
    LoopbackHttpServer server;
    HttpClient client(HttpClient::Options{});
    std::string body;
    // The numbered lines make 108890 bytes in which no line repeats, so a lost, doubled or
    // misplaced piece breaks the comparison with `body`.
    for (int i = 0; i < 20000; ++i) body += std::to_string(i) + "\n";
    for (bool chunked : {false, true}) {
        ScriptedResponse script;
        script.status = 202;
        script.chunked = chunked;
        script.body = body;
        server.setResponse(script);
        Streamed streamed;
        const HttpResponse response = runToEnd(io_, client.send(get(server.url("/stream")), recordingStream(streamed)));
        EXPECT_EQ(response.status, 202) << chunked;
        // The bytes went to the handler; the returned response carries the status and headers
        // without a second copy.
        EXPECT_TRUE(response.body.empty()) << chunked;
        ASSERT_GE(streamed.events.size(), 3u) << chunked;  // the body comes in more than one piece
        EXPECT_EQ(streamed.events.front(), "head 202") << chunked;
        EXPECT_EQ(streamed.body, body) << chunked;
    }

    ScriptedResponse empty;
    empty.status = 302;
    empty.headers = {{"Location", "/elsewhere"}};
    server.setResponse(empty);
    Streamed redirected;
    EXPECT_EQ(runToEnd(io_, client.send(get(server.url("/moved")), recordingStream(redirected))).status, 302);
    // An empty body gives the head and no piece at all, not one empty piece.
    EXPECT_EQ(redirected.events, std::vector<std::string>{"head 302"});
    EXPECT_EQ(server.requests().size(), 3u);  // never followed
}

TEST_F(HttpClientTest, StreamedBodyIsBoundedOnlyWhenTheRequestSaysSo) {
    LoopbackHttpServer server;
    HttpClient::Options options;
    // 64 KiB is streamed whole past this 1 KiB cap. The same figure set on the request, further
    // down, does end the stream.
    options.maxResponseBytes = 1024;  // the client's cap is for collected bodies
    HttpClient client(options);
    ScriptedResponse script;
    script.body = std::string(64 * 1024, 'x');
    server.setResponse(script);
    Streamed whole;
    runToEnd(io_, client.send(get(server.url("/")), recordingStream(whole)));
    EXPECT_EQ(whole.body.size(), 64u * 1024);

    auto capped = get(server.url("/"));
    capped.maxResponseBytes = 1024;
    Streamed cut;
    try {
        runToEnd(io_, client.send(capped, recordingStream(cut)));
        ADD_FAILURE() << "answered";
    } catch (const URLError& e) {
        EXPECT_EQ(e.urlCode(), URLErrorCode::dataLengthExceedsMaximum);
    }
}

TEST_F(HttpClientTest, StreamedExchangeEndsWhenAPieceIsLateOrAHandlerThrows) {
    LoopbackHttpServer server;
    ScriptedResponse stalled;  // a first part, then nothing more of the announced body
    // 11 of the 1000 announced bytes arrive, so the client has to keep waiting for the rest.
    stalled.announcedLength = 1000;
    stalled.body = "first part\n";
    server.setResponse(stalled);
    ManualClock clock;
    clock.attach(io_);
    HttpClient::Options options;
    options.network.clock = &clock;
    HttpClient client(options);

    auto request = get(server.url("/stall"));
    // Far beyond the 60 s idle limit, so the time-out seen below can only be the idle one.
    request.timeout = std::chrono::seconds(3600);
    Streamed streamed;
    auto stream = recordingStream(streamed);
    stream.idleTimeout = std::chrono::seconds(60);
    TestTask<HttpResponse> idle(io_.get_executor(), client.send(request, stream));
    // Both waits, the whole request's and the idle one, must be pending before the clock moves. An
    // idle wait started after the advance would count from a later moment and miss the 60 s mark.
    runUntil(io_, [&] { return streamed.body == "first part\n" && clock.pendingWaits() == 2; });
    clock.advance(std::chrono::seconds(59));
    EXPECT_FALSE(idle.done());
    clock.advance(std::chrono::seconds(1));
    runUntil(io_, [&] { return idle.done(); });
    try {
        idle.value();
        ADD_FAILURE() << "answered";
    } catch (const URLError& e) {
        EXPECT_EQ(e.urlCode(), URLErrorCode::timedOut);
        EXPECT_FALSE(e.neverSent());
    }

    // Unrelated to URLError, so catching it shows that a handler's exception reaches the caller
    // unchanged instead of being turned into a network error.
    struct Enough {};
    Streamed refused;
    auto stopping = recordingStream(refused);
    stopping.body = [](std::span<const std::uint8_t>) { throw Enough{}; };
    TestTask<HttpResponse> stopped(io_.get_executor(), client.send(request, stopping));
    runUntil(io_, [&] { return stopped.done(); });
    EXPECT_THROW(stopped.value(), Enough);
    // The head handler still records, while the throwing body handler replaced the recording one;
    // hence the head alone.
    EXPECT_EQ(refused.events, std::vector<std::string>{"head 200"});
}
