#pragma once

#include "LumorraCore/crypto/P256.h"
#include "LumorraNetwork/identity/NetworkKeyFactory.h"

#include <map>
#include <mutex>
#include <string>

namespace lumorra::network::testing {

// A key factory with a scripted Secure Enclave: it may be missing, refuse to make keys, or make keys whose
// blobs only this factory can restore (a record from "another machine" is invalidRecord). Software records
// are restored as in production. Counts its calls.
class ScriptedNetworkKeyFactory final : public NetworkKeyFactory {
public:
    bool enclaveAvailable = false;
    bool enclaveFails = false;
    // Software records that fail to restore with invalidRecord (a key the factory cannot make).
    bool refuseSignerOnce = false;

    int creates() const;
    int restores() const;

    bool isSecureEnclaveAvailable() const override { return enclaveAvailable; }
    core::SecretBytes createSecureEnclave() override;
    std::shared_ptr<const NetworkSigner> signer(std::span<const std::uint8_t> record) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, core::P256PrivateKey> enclave_;
    int creates_ = 0;
    int restores_ = 0;
};

}  // namespace lumorra::network::testing
