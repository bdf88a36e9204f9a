/*
 * Registers, unregisters and queries one agent by passing a fixed plistName to an
 * AgentServiceManager. Nothing is cached, so status() asks the manager on each call and maps the
 * number it answers through statusOf(). The manager is dereferenced unchecked and must not be
 * null.
 */
#include "LumorraMacKit/remote/SystemRemoteLockAgentService.h"

#include "LumorraMacKit/remote/SystemRemoteHostAgentOperations.h"
#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumorra::mackit {

namespace {

constexpr std::string_view plistName = protocol::RemoteLockAgentPolicy::plistName;

}  // namespace

SystemRemoteLockAgentService::SystemRemoteLockAgentService(std::shared_ptr<platform::AgentServiceManager> serviceManager)
    : serviceManager_(std::move(serviceManager)) {}

std::shared_ptr<SystemRemoteLockAgentService> SystemRemoteLockAgentService::system() {
    return std::make_shared<SystemRemoteLockAgentService>(SystemRemoteHostAgentOperations::systemServiceManager());
}

MacLaunchAtLoginStatus SystemRemoteLockAgentService::statusOf(int number) noexcept {
    return macLaunchAtLoginStatusOf(number);
}

MacLaunchAtLoginStatus SystemRemoteLockAgentService::status() { return statusOf(serviceManager_->status(plistName)); }

void SystemRemoteLockAgentService::registerAgent() { serviceManager_->registerService(plistName); }

void SystemRemoteLockAgentService::unregisterAgent() { serviceManager_->unregisterService(plistName); }

// Posting never resumes the caller inline, even when it already runs on this executor. On a
// first-in, first-out executor, handlers queued before the call get their turn before drain()
// returns.
core::asio::awaitable<void> SystemRemoteLockAgentService::drain() {
    const auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

}  // namespace lumorra::mackit
