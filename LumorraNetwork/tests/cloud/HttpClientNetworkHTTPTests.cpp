/*
 * Sends real requests through HttpClientNetworkHTTP over the loopback interface and checks both
 * directions: the headers and body that arrive, and the response or error that comes back. The
 * fixture turns the asynchronous send into a blocking call by running its own io_context until the
 * task is done. One test replaces the scripted HTTP server with a raw socket, and another asks for
 * the task's error instead of its value.
 */
#include "LumorraNetwork/cloud/HttpClientNetworkHTTP.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace lumorra::network {
namespace {

using lumorra::testing::TestTask;

class HttpClientNetworkHTTPTest : public ::testing::Test {
protected:
    NetworkHTTPResponse send(std::string method, std::string url, std::optional<std::string> bearer,
                             std::optional<std::vector<std::uint8_t>> json) {
        TestTask<NetworkHTTPResponse> task(io.get_executor(),
                                           http.send(std::move(method), std::move(url), std::move(bearer), std::move(json)));
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        return std::move(task.value());
    }

    // http is built from client, so client has to stay declared above it.
    boost::asio::io_context io;
    core::HttpClient client{core::HttpClient::Options{}};
    HttpClientNetworkHTTP http{client};
};

TEST_F(HttpClientNetworkHTTPTest, SendsTheFixedHeadersAndAContentTypeOnlyWithABody) {
    lumorra::testing::LoopbackHttpServer server;
    lumorra::testing::ScriptedResponse reply;
    reply.status = 418;
    reply.body = "teapot";
    server.setResponse(reply);

    const NetworkHTTPResponse withBody = send("POST", server.url("/a"), "tok", std::vector<std::uint8_t>{'{', '}'});
    // A status outside the 2xx range is an ordinary result here: 418 arrives with its body, byte
    // for byte.
    EXPECT_EQ(withBody, (NetworkHTTPResponse{418, {'t', 'e', 'a', 'p', 'o', 't'}}));
    send("GET", server.url("/b"), std::nullopt, std::nullopt);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-store");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
    EXPECT_EQ(requests[1].header("Accept"), "application/json");
}

TEST_F(HttpClientNetworkHTTPTest, AReplyThatIsNotHttpHasStatusZero) {
    // A server that answers anything with a line that is no HTTP status line.
    boost::asio::io_context serverContext;
    // Port 0 lets the system pick a free port. The acceptor listens from its construction on, so a
    // connection made before the thread reaches accept waits in the queue.
    boost::asio::ip::tcp::acceptor acceptor(serverContext, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::thread serverThread([&] {
        boost::asio::ip::tcp::socket socket(serverContext);
        acceptor.accept(socket);
        boost::asio::streambuf request;
        // Passed to the calls below so that they report failure here and don't throw; an exception
        // leaving the thread's function would end the whole process.
        boost::system::error_code ignored;
        boost::asio::read_until(socket, request, "\r\n\r\n", ignored);
        boost::asio::write(socket, boost::asio::buffer(std::string("SSH-2.0-OpenSSH_9.2\r\n\r\n")), ignored);
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    });
    const NetworkHTTPResponse response =
        send("GET", "http://127.0.0.1:" + std::to_string(port) + "/", std::nullopt, std::nullopt);
    // The thread uses serverContext and acceptor by reference, so it must finish before they go
    // out of scope.
    serverThread.join();
    EXPECT_EQ(response, NetworkHTTPResponse{});
}

TEST_F(HttpClientNetworkHTTPTest, TransportFailuresArePassedOn) {
    // Builds the task itself, since the fixture's send goes straight to the value and this request
    // ends in an error.
    TestTask<NetworkHTTPResponse> task(
        io.get_executor(),
        http.send("GET", "http://127.0.0.1:" + std::to_string(lumorra::testing::LoopbackHttpServer::refusingPort()) + "/",
                  std::nullopt, std::nullopt));
    lumorra::testing::runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(lumorra::testing::errorCode(task.error()), "cannotConnectToHost");
}

}  // namespace
}  // namespace lumorra::network
