/*
 * Builds a terminal host runtime from the parts it is given and hides it behind the
 * MacTerminalHostRuntime interface. makeRuntime wires a control-plane client, a manager request
 * channel, an observation callback and a password check into one TerminalHostRuntime, then wraps
 * it. The wrapper forwards its calls to that runtime and turns the results of the list and stop
 * calls into TerminalJSON. The console and window server sources are shared by the observation
 * callback and the password check, and each holds its own references to them.
 */
#include "LumorraMacKit/runtime/SystemMacTerminalHostServices.h"

#include "LumorraMacKit/origin/LumorraOrigin.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/system/ConsoleSessionSource.h"
#include "LumorraPlatform/system/PasswordDirectory.h"
#include "LumorraRemoteMac/identity/HostIdentityStore.h"
#include "LumorraRemoteMac/terminal/TerminalHostControlPlane.h"
#include "LumorraRemoteMac/terminal/TerminalHostRuntime.h"
#include "LumorraRemoteMac/terminal/TerminalLocalPasswordVerifier.h"
#include "LumorraRemoteMac/terminal/TerminalManagerIPC.h"
#include "LumorraRemoteMac/terminal/TerminalManagerRequests.h"
#include "LumorraRemoteMac/terminal/TerminalOSObserver.h"

#include <utility>

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

// The runtime behind the mode's seam. It keeps what the runtime's clients only borrow: the identity
// store the control-plane client signs with.
class SystemTerminalHost final : public MacTerminalHostRuntime {
public:
    SystemTerminalHost(std::shared_ptr<host::HostIdentityStore> identity,
                       std::shared_ptr<host::TerminalHostControlPlane> cloud,
                       std::shared_ptr<host::TerminalHostRuntime> runtime)
        : identity_(std::move(identity)), cloud_(std::move(cloud)), runtime_(std::move(runtime)) {}

    // Arguments are taken by value because an awaitable does not run until it is awaited: they
    // wait in this coroutine's frame and are then moved on into the runtime's call.
    asio::awaitable<void> start(std::string socketPath, std::string nonce, OnState onState) override {
        auto starting = runtime_->start(std::move(socketPath), std::move(nonce), std::move(onState));
        co_await std::move(starting);
    }
    asio::awaitable<void> close() override {
        auto closing = runtime_->close();
        co_await std::move(closing);
    }
    asio::awaitable<void> enable() override {
        auto enabling = runtime_->enable();
        co_await std::move(enabling);
    }
    asio::awaitable<protocol::TerminalJSON> localList(std::optional<std::string> cursor) override {
        auto listing = runtime_->localList(std::move(cursor));
        co_return protocol::TerminalJSON(co_await std::move(listing));
    }
    asio::awaitable<protocol::TerminalJSON> localStop(std::string ptyID, std::string stopID) override {
        auto stopping = runtime_->localStop(std::move(ptyID), std::move(stopID));
        co_return protocol::TerminalJSON(co_await std::move(stopping));
    }
    asio::awaitable<protocol::TerminalJSON> stopAll() override {
        auto stopping = runtime_->stopAll();
        co_return protocol::TerminalJSON(co_await std::move(stopping));
    }
    asio::awaitable<void> invalidateOSObservation() override {
        auto invalidating = runtime_->invalidateOSObservation();
        co_await std::move(invalidating);
    }
    asio::awaitable<void> setSleeping(bool sleeping) override {
        auto setting = runtime_->setSleeping(sleeping);
        co_await std::move(setting);
    }

private:
    // Members are destroyed in reverse order, so this object drops the runtime first, then the
    // control-plane client, and the identity store last. Keep that order: makeRuntime builds the
    // client on a plain reference to the store.
    const std::shared_ptr<host::HostIdentityStore> identity_;
    const std::shared_ptr<host::TerminalHostControlPlane> cloud_;
    const std::shared_ptr<host::TerminalHostRuntime> runtime_;
};

// A check may still run on the blocking pool while the host closes: it keeps its sources alive.
struct PasswordCheck {
    // The verifier is built from the members and not from the parameters, which have already been
    // moved from by then. All three pointers must be set, as they are dereferenced here.
    PasswordCheck(std::shared_ptr<platform::ConsoleSessionSource> consoleSource,
                  std::shared_ptr<platform::WindowServer> windows, std::shared_ptr<platform::PasswordDirectory> directory)
        : console(std::move(consoleSource)), windowServer(std::move(windows)), passwords(std::move(directory)),
          verifier(*console, *windowServer, *passwords) {}
    const std::shared_ptr<platform::ConsoleSessionSource> console;
    const std::shared_ptr<platform::WindowServer> windowServer;
    const std::shared_ptr<platform::PasswordDirectory> passwords;
    // Must stay the last member: it is initialised after the three sources it is built from, and
    // destroyed before them.
    host::TerminalLocalPasswordVerifier verifier;
};

}  // namespace

SystemMacTerminalHostServices::SystemMacTerminalHostServices(Parts parts) : parts_(std::move(parts)) {}

// The order of the moves matters. The client takes its reference to the identity store and its
// copies of hostID and endpoints first; the originals are moved away at the end. Neither identity
// nor endpoints may be null.
std::shared_ptr<MacTerminalHostRuntime> SystemMacTerminalHostServices::makeRuntime(
    std::shared_ptr<host::HostIdentityStore> identity, host::HostIdentityAccountContext account,
    std::string accountID, std::string hostID, std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints) {
    // An injected session factory wins over the origin's default session. Either way this is a
    // reference to a client owned elsewhere.
    core::HttpClient& session = parts_.session ? parts_.session(*endpoints) : LumorraOrigin::session(*endpoints);
    auto cloud = std::make_shared<host::TerminalHostControlPlane>(*identity, std::move(account), hostID, endpoints,
                                                                  session, parts_.pool, *parts_.clock);
    host::TerminalManagerIPC::Environment managerEnvironment;
    managerEnvironment.clock = parts_.clock;
    auto manager = host::TerminalManagerRequests::over(
        std::make_shared<host::TerminalManagerIPC>(parts_.pool, std::move(managerEnvironment)));
    auto verifier = std::make_shared<PasswordCheck>(parts_.console, parts_.windowServer, parts_.passwords);

    host::TerminalHostRuntime::Environment environment;
    environment.clock = parts_.clock;
    // Copied to locals so that the lambda captures the two pointers and not this; it then does not
    // depend on the lifetime of the services object.
    const std::shared_ptr<platform::ConsoleSessionSource> console = parts_.console;
    const std::shared_ptr<platform::WindowServer> windowServer = parts_.windowServer;
    // Each call takes a new observation; nothing is cached here.
    environment.observe = [console, windowServer] { return host::TerminalOSObserver::current(*console, *windowServer); };
    environment.blocking = parts_.blocking;
    // The password is passed on by mutable reference, so this step makes no second copy of it and
    // verify works on the caller's own buffer.
    environment.transport.verifyPassword = [verifier](std::vector<std::uint8_t>& password,
                                                      const host::TerminalOSObservation& expected) {
        return verifier->verifier.verify(password, expected);
    };
    // The client is copied here because the wrapper below takes a reference of its own.
    auto runtime = std::make_shared<host::TerminalHostRuntime>(parts_.pool, std::move(accountID), std::move(hostID),
                                                               std::move(manager), cloud, parts_.webSocketSession,
                                                               std::move(endpoints), std::move(environment));
    return std::make_shared<SystemTerminalHost>(std::move(identity), std::move(cloud), std::move(runtime));
}

}  // namespace lumorra::mackit
