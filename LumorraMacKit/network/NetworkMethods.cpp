#include "LumorraMacKit/network/NetworkMethods.h"

#include "LumorraMacKit/network/LiveNativeNetworkPathMonitor.h"
#include "LumorraMacKit/network/SharedNetworkMaintainer.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/app/SystemMainBundle.h"
#include "server/NativeMethodBinding.h"

namespace lumorra::mackit {

namespace {

struct Group {
    NetworkMethods::Maintainer maintainer;
    NetworkMethods::Installable installable;
    NetworkMethods::PathMonitor pathMonitor;
};
using Shared = std::shared_ptr<const Group>;

boost::asio::awaitable<NativeJSON> setSignedInMethod(Shared group, NativeJSON params, NativeEvents) {
    const NativeJSON* signedIn = params.objectValue() ? params.find("signedIn") : nullptr;
    const std::optional<bool> value = signedIn ? signedIn->boolValue() : std::nullopt;
    if (!value) throw NativeFailure("network_signed_in_invalid");
    // Signing in from a place the agent may not be installed from touches nothing.
    const bool act = !*value || group->installable();
    if (act) group->maintainer()->setSignedIn(*value);
    co_return NativeJSON::Object{{"maintain", *value && act}};
}

boost::asio::awaitable<NativeJSON> pathStatusMethod(Shared group, NativeJSON, NativeEvents events) {
    const std::shared_ptr<NativeNetworkPathObserving> monitor = group->pathMonitor();
    NativeNetworkPathObserving::OnChange onChange = [events](const NativeNetworkPathSnapshot& snapshot) {
        if (events.emit) events.emit("network.pathChanged", snapshot.json());
    };
    const NativeNetworkPathSnapshot snapshot = co_await monitor->currentStatus(std::move(onChange));
    co_return snapshot.json();
}

std::string bundlePath() {
    const platform::SystemMainBundle bundle;
    return bundle.bundlePath().value_or(platform::SystemMainBundle::runningProgram().parent_path()).string();
}

}  // namespace

NativeMethodTable NetworkMethods::handlers(Maintainer maintainer, Installable installable, PathMonitor pathMonitor) {
    const auto group = std::make_shared<const Group>(Group{std::move(maintainer), std::move(installable), std::move(pathMonitor)});
    return {
        {"network.setSignedIn", bindMethod(group, &setSignedInMethod)},
        {"network.pathStatus", bindMethod(group, &pathStatusMethod)},
    };
}

NativeMethodTable NetworkMethods::handlers(core::Runtime& runtime) {
    return handlers([&runtime]() -> std::shared_ptr<NetworkSignedInMaintaining> { return SharedNetworkMaintainer::value(runtime); },
                    [] { return NetworkAgentMaintainer::isInstallableBundle(bundlePath()); },
                    [&runtime]() -> std::shared_ptr<NativeNetworkPathObserving> { return LiveNativeNetworkPathMonitor::shared(runtime); });
}

}  // namespace lumorra::mackit
