// The terminal host of the --terminal-host mode, started for an account that is already enrolled.
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraMacKit/feedback/MacRuntimeAccountScope.h"
#include "LumorraRemoteMac/identity/HostIdentityError.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"

namespace lumorra::mackit {

namespace asio = core::asio;

asio::awaitable<std::shared_ptr<MacTerminalHostRuntime>> MacRuntime::startTerminalHost(
    std::string accountID, std::string hostID, std::string socketPath, std::string nonce,
    MacTerminalHostRuntime::OnState onState) {
    using protocol::TerminalWireError;
    if (terminalHostRuntime_) throw TerminalWireError(TerminalWireError::Kind::contextMismatch);
    const std::shared_ptr<MacRuntime> self = shared_from_this();
    const std::shared_ptr<host::HostIdentityStore> store = identityStore_;
    auto activation = store->activateExistingAccount(MacRuntimeAccountScope::hash(accountID));
    const host::HostIdentityAccountContext context = co_await std::move(activation);
    auto reading = store->credential(context);
    const std::optional<host::HostCredential> credential = co_await std::move(reading);
    if (!credential || credential->hostId != hostID) {
        throw host::HostIdentityError(host::HostIdentityError::Case::accountChanged);
    }
    // Checked again: another start may have stored its host while this one read the store.
    if (terminalHostRuntime_) throw TerminalWireError(TerminalWireError::Kind::contextMismatch);
    const std::shared_ptr<MacTerminalHostServices> services = environment_.terminalHostServices;
    if (!services) throw TerminalWireError(TerminalWireError::Kind::closed, "terminal host not built");
    const std::shared_ptr<MacTerminalHostRuntime> built =
        services->makeRuntime(store, context, std::move(accountID), std::move(hostID), endpoints());
    terminalHostRuntime_ = built;
    std::exception_ptr failure;
    try {
        auto start = built->start(std::move(socketPath), std::move(nonce), std::move(onState));
        co_await std::move(start);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto closing = built->close();
        co_await std::move(closing);
        if (terminalHostRuntime_ == built) terminalHostRuntime_.reset();
        std::rethrow_exception(failure);
    }
    co_return built;
}

}  // namespace lumorra::mackit
