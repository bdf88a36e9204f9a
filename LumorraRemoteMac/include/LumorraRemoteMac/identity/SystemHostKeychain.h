#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraPlatform/keychain/Keychain.h"
#include "LumorraRemoteMac/identity/HostKeychain.h"

#include <memory>
#include <string>

namespace lumorra::host {

// Generic-password items of the user's default keychain, one per account, all under one service. Its
// calls run one at a time on its strand. A status the operation does not accept throws
// platform::KeychainError with that status.
class SystemHostKeychain final : public HostKeychain, private core::Actor {
public:
    // Touches nothing.
    SystemHostKeychain(std::string service, std::shared_ptr<platform::Keychain> keychain,
                       core::asio::any_io_executor pool);

    const std::string& service() const { return service_; }

    core::asio::awaitable<std::optional<Bytes>> data(std::string account) override;
    // An update, or an add (with the accessibility) when no item exists yet.
    core::asio::awaitable<void> setData(Bytes bytes, std::string account,
                                        HostKeychainAccessibility accessibility) override;
    core::asio::awaitable<bool> addData(Bytes bytes, std::string account,
                                        HostKeychainAccessibility accessibility) override;
    core::asio::awaitable<void> remove(std::string account) override;

private:
    platform::KeychainItem item(const std::string& account) const { return {service_, account, false}; }

    std::string service_;
    std::shared_ptr<platform::Keychain> keychain_;
};

}  // namespace lumorra::host
