#include "LumorraMacKit/testing/remote/LoopbackFrontDoor.h"

#include "LumorraCore/testing/AcceptPause.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cctype>
#include <memory>
#include <string>

namespace lumorra::mackit::loopback {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<void> pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::array<char, 16384> buffer;
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n =
            co_await from->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        co_await asio::async_write(*to, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    boost::system::error_code ignored;
    to->shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> route(tcp::socket accepted, std::uint16_t httpPort, std::uint16_t relayPort) {
    auto client = std::make_shared<tcp::socket>(std::move(accepted));
    asio::streambuf head;
    boost::system::error_code ec;
    co_await asio::async_read_until(*client, head, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    const std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool upgrade = lower.find("upgrade: websocket") != std::string::npos;
    auto server = std::make_shared<tcp::socket>(client->get_executor());
    const tcp::endpoint target{asio::ip::make_address("127.0.0.1"), upgrade ? relayPort : httpPort};
    co_await server->async_connect(target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await asio::async_write(*server, head.data(), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(client->get_executor(), pipe(client, server), asio::detached);
    co_await pipe(server, client);
}

asio::awaitable<void> accept(asio::io_context& context, tcp::acceptor& acceptor, std::uint16_t httpPort,
                             std::uint16_t relayPort) {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (!co_await lumorra::testing::acceptsAgainAfter(ec, acceptor.is_open())) co_return;
            continue;
        }
        asio::co_spawn(context, route(std::move(socket), httpPort, relayPort), asio::detached);
    }
}

}  // namespace

LoopbackFrontDoor::LoopbackFrontDoor(std::uint16_t httpPort, std::uint16_t relayPort)
    : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(context_, accept(context_, acceptor_, httpPort, relayPort), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
}

LoopbackFrontDoor::~LoopbackFrontDoor() {
    context_.stop();
    thread_.join();
}

}  // namespace lumorra::mackit::loopback
