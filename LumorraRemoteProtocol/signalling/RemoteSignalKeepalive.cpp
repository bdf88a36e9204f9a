#include "LumorraRemoteProtocol/signalling/RemoteSignalKeepalive.h"

#include "signalling/CancellationCheck.h"

namespace lumorra::protocol {

namespace {

core::asio::awaitable<void> keepAlive(RemoteSleepFunction sleep, RemoteSignalKeepalive::Ping ping) {
    for (;;) {
        co_await sleep(RemoteSignalKeepalive::interval);
        co_await detail::throwIfCancelled();
        co_await ping();
    }
}

}  // namespace

core::asio::awaitable<void> RemoteSignalKeepalive::run(Ping ping) const { return keepAlive(sleep, std::move(ping)); }

}  // namespace lumorra::protocol
