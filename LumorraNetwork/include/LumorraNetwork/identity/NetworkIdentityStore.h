#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraNetwork/identity/NetworkKeyFactory.h"
#include "LumorraNetwork/identity/NetworkKeychain.h"
#include "LumorraNetwork/identity/NetworkSigner.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace lumorra::network {

// The device key of each signed-in account: restored from its keychain record, or made on first use (in
// the Secure Enclave when the factory has one, else in software) and stored. Every operation runs on the
// store's strand in one step, so two first uses of an account cannot make two keys.
class NetworkIdentityStore final : private core::Actor {
public:
    // Callable from any thread; gets one line without a line feed.
    using Log = std::function<void(std::string_view line)>;

    NetworkIdentityStore(std::shared_ptr<NetworkKeychain> keychain, std::shared_ptr<NetworkKeyFactory> factory, Log log,
                         core::asio::any_io_executor pool);

    using core::Actor::strand;

    // The account's signer. Fails with the error of the keychain or factory step that failed; a record
    // that does not restore is left as it is, and a new key that cannot be stored is not kept.
    core::asio::awaitable<std::shared_ptr<const NetworkSigner>> signer(std::string accountId);
    // Drops the cached signer, then deletes the account's item.
    core::asio::awaitable<void> forget(std::string accountId);

    // The keychain account of an account id: the first 32 lower-case hex digits of its SHA-256.
    static std::string account(std::string_view accountId);

private:
    std::shared_ptr<const NetworkSigner> signerHere(const std::string& accountId);
    core::SecretBytes newRecord();

    std::shared_ptr<NetworkKeychain> keychain_;
    std::shared_ptr<NetworkKeyFactory> factory_;
    Log log_;
    std::map<std::string, std::shared_ptr<const NetworkSigner>> cache_;
};

}  // namespace lumorra::network
