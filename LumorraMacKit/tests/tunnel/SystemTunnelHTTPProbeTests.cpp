#include "LumorraMacKit/tunnel/SystemTunnelHTTPProbe.h"
#include "LumorraMacKit/tunnel/TunnelHTTPError.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <thread>

#include <cmath>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::errorCode;
using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::runUntil;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;

constexpr std::int64_t kCap = 65'536;

ScriptedResponse answer(int status, std::string body) {
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

struct HTTPProbeFixture : ::testing::Test {
    HTTPProbeFixture() { clock.attach(io); }

    TestTask<TunnelHTTPResponse> get(std::string url, std::optional<std::string> bearer = std::nullopt,
                                     double seconds = 5) {
        return TestTask<TunnelHTTPResponse>(io.get_executor(), probe.get(std::move(url), std::move(bearer), seconds));
    }
    std::string finished(TestTask<TunnelHTTPResponse>& task) {
        runUntil(io, [&] { return task.done(); });
        return task.succeeded() ? std::to_string(task.value().statusCode) : errorCode(task.error());
    }

    boost::asio::io_context io;
    lumorra::testing::ManualClock clock;
    LoopbackHttpServer server;
    SystemTunnelHTTPProbe probe{kCap, &clock};
};

TEST_F(HTTPProbeFixture, EveryStatusIsAnAnswerAndTheBodyIsCapped) {
    ScriptedResponse redirect = answer(302, "moved here");
    redirect.headers = {{"Location", "/elsewhere"}};
    ScriptedResponse chunked = answer(200, std::string(kCap + 1, 'c'));
    chunked.chunked = true;
    struct Case {
        const char* name;
        ScriptedResponse response;
        std::string outcome;
    };
    const Case cases[] = {
        {"redirect", redirect, "302"},
        {"server error", answer(500, "no"), "500"},
        {"at the cap", answer(200, std::string(kCap, 'b')), "200"},
        {"one past the cap", answer(200, std::string(kCap + 1, 'b')), "TunnelHTTPError.tooLarge"},
        {"chunked past the cap", chunked, "TunnelHTTPError.tooLarge"},
    };
    for (const Case& c : cases) {
        server.setResponse(c.response);
        const std::size_t before = server.requests().size();
        auto task = get(server.url("/api/tags"));
        EXPECT_EQ(finished(task), c.outcome) << c.name;
        if (task.succeeded()) {
            EXPECT_EQ(task.value().body.size(), c.response.body.size()) << c.name;
        }
        EXPECT_EQ(server.requests().size(), before + 1) << c.name;  // the redirect is not followed
    }
    server.setResponse(redirect);
    auto moved = get(server.url("/"));
    ASSERT_EQ(finished(moved), "302");
    EXPECT_EQ(std::string(moved.value().body.begin(), moved.value().body.end()), "moved here");
}

TEST_F(HTTPProbeFixture, BearerHeaderOnlyWhenGiven) {
    auto plain = get(server.url("/"));
    ASSERT_EQ(finished(plain), "200");
    auto bearer = get(server.url("/"), "secret-token");
    ASSERT_EQ(finished(bearer), "200");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(requests[1].header("Cookie"), std::nullopt);
}

TEST_F(HTTPProbeFixture, NoServerIsUnreachableAndSilenceTimesOut) {
    auto closed = get("http://127.0.0.1:" + std::to_string(LoopbackHttpServer::refusingPort()) + "/");
    EXPECT_EQ(finished(closed), "TunnelHTTPError.unreachable");
    auto bad = get("not a url");
    EXPECT_EQ(finished(bad), "TunnelHTTPError.unreachable");

    ScriptedResponse hold;
    hold.kind = ScriptedResponse::Kind::hold;
    server.setResponse(hold);
    auto silent = get(server.url("/"), std::nullopt, 2.5);
    runUntil(io, [&] { return server.requests().size() == 1; });
    clock.advance(2s);
    EXPECT_FALSE(silent.done());
    clock.advance(500ms);
    EXPECT_EQ(finished(silent), "TunnelHTTPError.timedOut");

    // A limit past the client's 30 s, or none that makes sense, is the 30 s.
    for (const double seconds : {100.0, -1.0, std::nan("")}) {
        const std::size_t before = server.requests().size();
        auto task = get(server.url("/"), std::nullopt, seconds);
        runUntil(io, [&] { return server.requests().size() == before + 1; });
        clock.advance(29s);
        EXPECT_FALSE(task.done()) << seconds;
        clock.advance(1s);
        EXPECT_EQ(finished(task), "TunnelHTTPError.timedOut") << seconds;
    }
}

TEST_F(HTTPProbeFixture, AnAnswerThatIsNotHTTPIsInvalid) {
    namespace asio = boost::asio;
    asio::io_context serverContext;
    asio::ip::tcp::acceptor acceptor(serverContext, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::thread other([&] {
        asio::ip::tcp::socket socket = acceptor.accept();
        asio::streambuf request;
        boost::system::error_code ec;
        asio::read_until(socket, request, "\r\n\r\n", ec);  // the answer comes after the whole request
        asio::write(socket, asio::buffer(std::string_view("SSH-2.0-OpenSSH_9.6\r\n\r\n")), ec);
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        asio::read(socket, request, ec);  // until the client leaves
    });
    auto task = get("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(finished(task), "TunnelHTTPError.invalidResponse");
    other.join();
}

}  // namespace
}  // namespace lumorra::mackit
