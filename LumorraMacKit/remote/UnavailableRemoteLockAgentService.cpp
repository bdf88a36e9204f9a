/*
 * Refuses registration and both ways of unregistering by throwing remote_lock_agent_unavailable,
 * while drain() completes without waiting, so a caller can await it here without handling an
 * error.
 */
#include "LumorraMacKit/remote/UnavailableRemoteLockAgentService.h"

#include "LumorraCore/errors/Error.h"

namespace lumorra::mackit {

void UnavailableRemoteLockAgentService::registerAgent() { throw core::Error("remote_lock_agent_unavailable"); }

void UnavailableRemoteLockAgentService::unregisterAgent() { throw core::Error("remote_lock_agent_unavailable"); }

void UnavailableRemoteLockAgentService::unregisterForQuit() { throw core::Error("remote_lock_agent_unavailable"); }

core::asio::awaitable<void> UnavailableRemoteLockAgentService::drain() { co_return; }

}  // namespace lumorra::mackit
