#include "LumorraMacKit/methods/SystemMethods.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "server/NativeMethodBinding.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraMacKit/identity/AccountDeviceIdentityStore.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/agent/HostComputerFocusProbeLive.h"
#include "LumorraPlatform/app/SystemMainBundle.h"

namespace lumorra::mackit {

namespace {

using Shared = std::shared_ptr<const SystemMethods::Dependencies>;

boost::asio::awaitable<NativeJSON> helloMethod(Shared deps, NativeJSON, NativeEvents) {
    // "macos" and protocol 1 are the UI shell's contract, whatever the host system.
    co_return NativeJSON::Object{
        {"protocol", 1},
        {"platform", "macos"},
        {"version", deps->bundle->infoString("CFBundleShortVersionString").value_or("0.0.0")},
        {"build", deps->bundle->infoString("CFBundleVersion").value_or("")},
        {"productionKeychain", deps->productionKeychain},
    };
}

boost::asio::awaitable<NativeJSON> agentFocusMethod(Shared deps, NativeJSON params, NativeEvents) {
    // Checked first, so a bad call fails inside the rate window as well.
    const NativeJSON* deviceId = params.find("deviceId");
    const std::string* device = deviceId ? deviceId->stringValue() : nullptr;
    if (!device || device->empty() || core::graphemeCount(*device) > SystemMethods::maximumDeviceIdGraphemes) {
        throw NativeFailure("focus_device_required");
    }

    const core::ContinuousPoint now = deps->clock->continuous();
    std::optional<core::ContinuousPoint>& last = *deps->lastFocusProbe;
    if (last && now - *last < SystemMethods::focusProbeInterval) co_return nullptr;
    last = now;  // before the probe, so an overlapping call inside the window does not probe too

    const std::optional<platform::RemoteComputerFocus> focus =
        co_await deps->focusProbe->read(*device, deps->clock->wall());
    if (!focus) co_return nullptr;
    co_return NativeJSON::fromJson(core::parseStrictJson(core::writeCanonicalJson(focus->toJson())));
}

}  // namespace

NativeMethodTable SystemMethods::handlers(core::Runtime& runtime) {
    static const auto lastFocusProbe = std::make_shared<std::optional<core::ContinuousPoint>>();
    // The device id as the app's mirror file names it, as for the remote host's agent contexts.
    auto deviceId = [file = AccountDeviceIdentityStore::defaultSharedFile()] {
        return AccountDeviceIdentityStore::readSharedFile(file);
    };
    auto focusProbe = host::HostComputerFocusProbeLive::system(
        platform::processEnvironment()("DISPLAY").value_or(""), runtime.main(), runtime.workers(), runtime.blocking(),
        platform::PlatformPaths::fromEnvironment(), std::move(deviceId));
    return handlers({.bundle = std::make_shared<platform::SystemMainBundle>(),
                     .productionKeychain = platform::MacAuthStoragePolicy::usesProductionKeychain(),
                     .focusProbe = std::move(focusProbe),
                     .clock = &core::defaultClock(),
                     .lastFocusProbe = lastFocusProbe});
}

NativeMethodTable SystemMethods::handlers(Dependencies dependencies) {
    const Shared deps = std::make_shared<const Dependencies>(std::move(dependencies));
    return {
        {"system.hello", bindMethod(deps, helloMethod)},
        {"system.agentFocus", bindMethod(deps, agentFocusMethod)},
    };
}

}  // namespace lumorra::mackit
