#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraRemoteMac/identity/AutoUnlockSecretStore.h"
#include "LumorraRemoteMac/identity/HostKeychain.h"

#include <memory>
#include <string_view>

namespace lumorra::host {

// One keychain item, "remote-auto-unlock-v1", holding the JSON record
// {"version":1,"accountHash","machineId","secret": standard base64}. The keychain protects it; the
// store seals nothing itself and keeps no state of its own. Operations run one at a time on its strand.
class SystemAutoUnlockSecretStore final : public AutoUnlockSecretStore, private core::Actor {
public:
    static constexpr std::string_view service = "com.lumorra.remote-host.auto-unlock.v1";
    static constexpr std::string_view account = "remote-auto-unlock-v1";

    SystemAutoUnlockSecretStore(std::shared_ptr<HostKeychain> keychain, core::asio::any_io_executor pool);

    // Exactly 64 ASCII hexadecimal digits, either case.
    static bool isValidHash(std::string_view text);

    core::asio::awaitable<void> enroll(Bytes secret, AutoUnlockCredentialContext context) override;
    core::asio::awaitable<std::optional<Bytes>> load(AutoUnlockCredentialContext context) override;
    core::asio::awaitable<void> remove() override;
    core::asio::awaitable<AutoUnlockCredentialAvailability> availability(AutoUnlockCredentialContext context) override;

private:
    core::asio::awaitable<std::optional<Bytes>> loadHere(AutoUnlockCredentialContext context);

    std::shared_ptr<HostKeychain> keychain_;
};

}  // namespace lumorra::host
