#pragma once

#include "LumorraNetwork/identity/NetworkKeychain.h"
#include "LumorraPlatform/keychain/Keychain.h"

#include <memory>
#include <string>
#include <string_view>

namespace lumorra::network {

// Generic-password items of the user's login keychain, one per account, all under `service`. A status
// the operation does not accept throws NetworkIdentityError::keychain(status).
class NetworkLoginKeychain final : public NetworkKeychain {
public:
    static constexpr std::string_view agentService = "com.lumorra.network.identity.v1";
    static constexpr std::string_view itemLabel = "Lumorra network device key";

    NetworkLoginKeychain(std::shared_ptr<platform::Keychain> keychain, std::string service);

    const std::string& service() const { return service_; }

    std::optional<core::SecretBytes> read(const std::string& account) override;
    // An update of the data; an add (readable after first unlock, this device only, with the label) when
    // no item exists yet.
    void write(std::span<const std::uint8_t> data, const std::string& account) override;
    void remove(const std::string& account) override;

private:
    platform::KeychainItem item(const std::string& account) const { return {service_, account, false}; }

    std::shared_ptr<platform::Keychain> keychain_;
    std::string service_;
};

}  // namespace lumorra::network
