// This user's job supervisor: the launchd jobs of the agents, driven by lumorra-launchctl over a Unix
// socket that only this user may reach.
#include "LaunchSupervisor.h"
#include "LaunchdSocket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;
using lumorra::launchd::LaunchSupervisor;

namespace {

bool samePeer(Local::socket& socket) {
    struct ucred peer {};
    socklen_t length = sizeof(peer);
    return ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           peer.uid == ::getuid();
}

asio::awaitable<void> serveOne(LaunchSupervisor& supervisor, Local::socket socket) {
    if (!samePeer(socket)) co_return;
    asio::streambuf buffer(64 * 1024);
    boost::system::error_code error;
    co_await asio::async_read_until(socket, buffer, '\n', asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    std::string line(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    line.resize(line.find('\n'));
    std::optional<std::vector<std::string>> arguments = lumorra::launchd::decodeRequest(line);
    lumorra::launchd::Reply reply{LaunchSupervisor::badRequest, ""};
    if (arguments) reply = co_await supervisor.handle(std::move(*arguments));
    const std::string answer = lumorra::launchd::encodeReply(reply);
    co_await asio::async_write(socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, error));
}

asio::awaitable<void> acceptAll(LaunchSupervisor& supervisor, Local::acceptor& acceptor) {
    for (;;) {
        boost::system::error_code error;
        Local::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::operation_aborted) co_return;
        if (error) continue;
        asio::co_spawn(acceptor.get_executor(), serveOne(supervisor, std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> stopOnSignal(asio::io_context& context, LaunchSupervisor& supervisor, Local::acceptor& acceptor,
                                   asio::signal_set& signals) {
    boost::system::error_code error;
    co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, error));
    acceptor.close();
    co_await supervisor.stopAll();
    context.stop();
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::cerr << "usage: lumorra-launchd\n";
        return 64;
    }
    std::filesystem::path path;
    try {
        path = lumorra::launchd::socketPath(true);
    } catch (const std::exception& e) {
        std::cerr << "lumorra-launchd: no socket folder: " << e.what() << "\n";
        return 73;
    }
    asio::io_context context;
    {
        // A supervisor that answers owns the socket; a dead one's file is replaced.
        Local::socket probe(context);
        boost::system::error_code error;
        probe.connect(Local::endpoint(path.string()), error);
        if (!error) {
            std::cerr << "lumorra-launchd: already running at " << path.string() << "\n";
            return 75;
        }
        ::unlink(path.c_str());
    }
    Local::acceptor acceptor(context);
    try {
        const mode_t previous = ::umask(0177);
        acceptor.open();
        acceptor.bind(Local::endpoint(path.string()));
        ::umask(previous);
        ::chmod(path.c_str(), 0600);
        acceptor.listen();
    } catch (const std::exception& e) {
        std::cerr << "lumorra-launchd: cannot listen at " << path.string() << ": " << e.what() << "\n";
        return 73;
    }
    LaunchSupervisor supervisor(context.get_executor());
    asio::signal_set signals(context, SIGTERM, SIGINT);
    asio::co_spawn(context, acceptAll(supervisor, acceptor), asio::detached);
    asio::co_spawn(context, stopOnSignal(context, supervisor, acceptor, signals), asio::detached);
    std::cout << "lumorra-launchd listening at " << path.string() << std::endl;
    context.run();
    ::unlink(path.c_str());
    return 0;
}
