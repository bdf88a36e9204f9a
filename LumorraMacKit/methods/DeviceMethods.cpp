#include "LumorraMacKit/methods/DeviceMethods.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/identity/AccountDeviceIdentityStore.h"
#include "LumorraMacKit/identity/MacThisComputerDisplayName.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "server/NativeMethodBinding.h"

namespace lumorra::mackit {

namespace {

struct Sources {
    DeviceMethods::IdentitySource identity;
    DeviceMethods::DisplayNameSource displayName;
};

boost::asio::awaitable<NativeJSON> identityMethod(Sources sources, NativeJSON, NativeEvents) {
    const AccountDeviceIdentity identity = sources.identity();
    NativeJSON previous = nullptr;
    if (identity.keychainPreviousId) previous = *identity.keychainPreviousId;
    co_return NativeJSON::Object{{"id", identity.id}, {"keychainPreviousId", std::move(previous)}};
}

// The account id is only checked; the answer does not depend on it.
boost::asio::awaitable<NativeJSON> localComputerMethod(Sources sources, NativeJSON params, NativeEvents) {
    const NativeJSON* account = params.objectValue() ? params.find("accountId") : nullptr;
    const std::string* text = account ? account->stringValue() : nullptr;
    if (!text || text->empty() || !core::isValidUtf8(*text) ||
        core::graphemeCount(*text) > DeviceMethods::maximumAccountIdLength) {
        throw NativeFailure("computer_identity_unavailable");
    }
    const AccountDeviceIdentity identity = sources.identity();
    const std::optional<std::string> name = sources.displayName();
    co_return NativeJSON::Object{{"deviceId", identity.id}, {"displayName", name.value_or("Mac")}};
}

}  // namespace

NativeMethodTable DeviceMethods::handlers() {
    return handlers([] { return AccountDeviceIdentityStore::standard().loadOrCreate(); },
                    [] { return MacThisComputerDisplayName::current(); });
}

NativeMethodTable DeviceMethods::handlers(IdentitySource identity, DisplayNameSource displayName) {
    const Sources sources{std::move(identity), std::move(displayName)};
    return {
        {"device.identity", bindMethod(sources, identityMethod)},
        {"device.localComputer", bindMethod(sources, localComputerMethod)},
    };
}

}  // namespace lumorra::mackit
