// This user's job supervisor: the launchd jobs of the agents, driven by lumorra-launchctl over a Unix
// socket that only this user may reach.
#include "LaunchSupervisor.h"
#include "LaunchdServer.h"
#include "LaunchdSocket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;
using lumorra::launchd::LaunchSupervisor;

namespace {

asio::awaitable<void> stopOnSignal(asio::io_context& context, LaunchSupervisor& supervisor, Local::acceptor& acceptor,
                                   asio::signal_set& signals) {
    boost::system::error_code error;
    // The error is put aside: however the wait ends, the shutdown below runs.
    co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, error));
    // Closing comes first, so the accept loop ends and no new request can load a job while the
    // others are being stopped.
    acceptor.close();
    // The context keeps running during this wait, which the supervisor needs to see its processes
    // end.
    co_await supervisor.stopAll();
    // Connections and other pending work would keep run() from returning, so the context is
    // stopped outright.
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
        path = lumorra::launchd::socketPath();
        // Asked before a folder is made or an endpoint built: asio's endpoint throws on a path
        // that is too long, and the probe below has no handler for that.
        if (const std::optional<std::string> problem = lumorra::launchd::tooLongForASocket(path)) {
            std::cerr << "lumorra-launchd: cannot listen: " << *problem << "\n";
            return 73;
        }
        lumorra::launchd::prepareSocketFolder(path);
    } catch (const std::exception& e) {
        std::cerr << "lumorra-launchd: no socket folder: " << e.what() << "\n";
        return 73;
    }
    // Comes after the folder is prepared and before the path is probed or unlinked, so nothing is
    // touched inside a folder that fails the check.
    if (const std::optional<std::string> problem = lumorra::launchd::untrustedFolder(path)) {
        std::cerr << "lumorra-launchd: refusing the socket folder: " << *problem << "\n";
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
        // bind creates the socket file with the mode the mask leaves, 0777 & ~0177 = 0600, so it
        // is not open to others even before the chmod.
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
    lumorra::launchd::LaunchdServer server(supervisor, acceptor);
    asio::signal_set signals(context, SIGTERM, SIGINT);
    // Nothing spawned here runs before context.run(); clients that connect earlier wait in the
    // listen queue.
    asio::co_spawn(context, server.run(), asio::detached);
    asio::co_spawn(context, stopOnSignal(context, supervisor, acceptor, signals), asio::detached);
    // Printed after listen() has succeeded and flushed at once, so whoever waits for this line can
    // connect.
    std::cout << "lumorra-launchd listening at " << path.string() << std::endl;
    context.run();
    ::unlink(path.c_str());
    return 0;
}
