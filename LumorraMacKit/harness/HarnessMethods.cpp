/*
 * Binds the three harness methods to one shared set of collaborators. Preparing checks the token
 * and cloud URL, has the installer prepare the runtime and then activates app control for the
 * token's account; releasing deactivates app control before signing out. Sign-out and the token
 * lookup run on the blocking executor, so the coroutine waits without holding its own thread.
 */
#include "LumorraMacKit/harness/HarnessMethods.h"

#include "LumorraCore/async/Call.h"
#include "LumorraMacKit/harness/ComputerHarnessInstallerWorker.h"
#include "LumorraMacKit/harness/UnavailableAgentBridgeInstaller.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "server/NativeMethodBinding.h"

#include <exception>

namespace lumorra::mackit {

namespace {

// Shared as const by the bound handlers. Installer and app control are stored as callables and
// asked for on each call, so a handler works with whatever they return at that time.
struct Group {
    HarnessMethods::Installer installer;
    HarnessMethods::LocalToken localToken;
    HarnessMethods::AppControl appControl;
    core::asio::any_io_executor blocking;
};
using Shared = std::shared_ptr<const Group>;

// Gives null both for a missing key and for a value that is not a string. The result points into
// params and lives no longer than they do.
const std::string* stringMember(const NativeJSON& params, std::string_view key) {
    const NativeJSON* value = params.find(key);
    return value ? value->stringValue() : nullptr;
}

boost::asio::awaitable<NativeJSON> prepareMethod(Shared group, NativeJSON params, NativeEvents) {
    // These pointers stay valid across the co_awaits because params is taken by value and so
    // belongs to the coroutine's frame.
    const std::string* token = stringMember(params, "token");
    const std::string* cloudURL = stringMember(params, "cloudURL");
    const std::string& primary = protocol::RemoteControlPlaneEndpoints::primaryURL();
    // Only the primary base URL exactly as configured: the runtime is bound to the one cloud origin.
    if (!token || token->empty() || token->size() > HarnessMethods::maximumTokenBytes || !cloudURL ||
        *cloudURL != primary) {
        throw NativeFailure("computer_session_invalid");
    }
    const std::optional<std::string> account = ComputerHarnessInstallerWorker::accountId(*token);

    bool changed = false;
    // co_await is not allowed inside a catch block, so the error is kept here and thrown after app
    // control has been activated.
    std::exception_ptr failure;
    try {
        const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
        changed = co_await installer->prepareComputerHarness(*token, primary);
    } catch (...) {
        failure = std::current_exception();
    }
    // App control follows the account even when the runtime could not be prepared.
    if (account) {
        // The host may be null, in which case there is no app control to activate and preparing
        // goes on.
        const std::shared_ptr<NativeAppControlHosting> host = group->appControl();
        if (host) co_await host->activate(*account);
    }
    if (failure) throw NativeFailure(NativeErrorCode::failedCode("harness.prepare", failure));
    co_return NativeJSON::Object{{"changed", changed}};
}

boost::asio::awaitable<NativeJSON> releaseMethod(Shared group, NativeJSON, NativeEvents) {
    const std::shared_ptr<NativeAppControlHosting> host = group->appControl();
    if (host) co_await host->deactivate();
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    // The sign-out waits for the worker to release the identity: off the main context. A named
    // function, not a lambda temporary inside the co_await: g++ 12 resumes into freed memory there
    // after an earlier co_await of this coroutine.
    auto signOut = [installer] {
        installer->releaseComputerHarnessIdentityAndSignOut();
        return true;
    };
    co_await core::blockingCall(group->blocking, std::move(signOut));
    co_return nullptr;
}

boost::asio::awaitable<NativeJSON> localTokenMethod(Shared group, NativeJSON, NativeEvents) {
    const std::optional<std::string> token = co_await core::blockingCall(group->blocking, group->localToken);
    // A missing token and an empty one get the same answer, so a caller that succeeds has a
    // non-empty token.
    if (!token || token->empty()) throw NativeFailure("computer_local_auth_missing");
    co_return NativeJSON::Object{{"token", *token}};
}

}  // namespace

// Builds the table without real collaborators: the installer is the unavailable one, there is no
// local token, and app control is null. Release then skips app control, and the token method fails
// with computer_local_auth_missing.
NativeMethodTable HarnessMethods::handlers(core::asio::any_io_executor blocking) {
    const auto installer = std::make_shared<UnavailableAgentBridgeInstaller>();
    return handlers([installer] { return installer; }, [] { return std::optional<std::string>(); },
                    [] { return std::shared_ptr<NativeAppControlHosting>(); }, std::move(blocking));
}

NativeMethodTable HarnessMethods::handlers(Installer installer, LocalToken localToken, AppControl appControl,
                                           core::asio::any_io_executor blocking) {
    const Shared group = std::make_shared<const Group>(
        Group{std::move(installer), std::move(localToken), std::move(appControl), std::move(blocking)});
    return {
        {"harness.prepare", bindMethod(group, prepareMethod)},
        {"harness.release", bindMethod(group, releaseMethod)},
        {"harness.localToken", bindMethod(group, localTokenMethod)},
    };
}

}  // namespace lumorra::mackit
