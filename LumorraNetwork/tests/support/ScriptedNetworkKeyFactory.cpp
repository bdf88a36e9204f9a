/*
 * Makes and restores network keys with a Secure Enclave simulated in memory. Creating a key stores
 * it in enclave_ under a random blob and returns a record that carries the blob, not the key.
 * signer() decodes a record and either builds a software signer from its bytes or looks the blob
 * up, so an enclave record can be restored only by the factory object that made it. One mutex
 * guards the map and the counters.
 */
#include "tests/support/ScriptedNetworkKeyFactory.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraNetwork/identity/NetworkIdentityError.h"
#include "LumorraNetwork/identity/NetworkKeyRecord.h"
#include "LumorraNetwork/identity/SecureEnclaveNetworkSigner.h"
#include "LumorraNetwork/identity/SoftwareNetworkKeyFactory.h"

namespace lumorra::network::testing {

namespace {

// Puts an ordinary P-256 key behind the enclave interface, so the real SecureEnclaveNetworkSigner
// can work on it.
class EnclaveKey final : public NetworkEnclaveKey {
public:
    explicit EnclaveKey(core::P256PrivateKey key) : key_(std::move(key)) {}
    std::vector<std::uint8_t> publicKeyX963() const override { return key_.publicKey().x963(); }
    std::vector<std::uint8_t> sign(std::span<const std::uint8_t> data) const override { return key_.sign(data); }

private:
    core::P256PrivateKey key_;
};

}  // namespace

int ScriptedNetworkKeyFactory::creates() const {
    std::scoped_lock hold(mutex_);
    return creates_;
}

int ScriptedNetworkKeyFactory::restores() const {
    std::scoped_lock hold(mutex_);
    return restores_;
}

core::SecretBytes ScriptedNetworkKeyFactory::createSecureEnclave() {
    std::scoped_lock hold(mutex_);
    // Counted before the checks, so refused attempts count too.
    ++creates_;
    // enclaveFails covers the enclave that reports itself available and still makes no key.
    if (!enclaveAvailable || enclaveFails) throw NetworkIdentityError::secureEnclaveUnavailable();
    const std::string blob = "enclave-blob:" + core::Uuid::random().lowerText();
    enclave_.emplace(blob, core::P256PrivateKey::generate());
    NetworkKeyRecord record;
    record.kind = NetworkKeyKind::secureEnclave;
    record.key.assign(blob.begin(), blob.end());
    return record.encode();
}

std::shared_ptr<const NetworkSigner> ScriptedNetworkKeyFactory::signer(std::span<const std::uint8_t> bytes) {
    std::scoped_lock hold(mutex_);
    // Counted before decoding, so a record that cannot be restored counts as well.
    ++restores_;
    const NetworkKeyRecord record = NetworkKeyRecord::decode(bytes);
    if (record.kind == NetworkKeyKind::software) {
        // exchange resets the flag, so one software record is refused and the next is restored. An
        // enclave record does not use the flag up.
        if (std::exchange(refuseSignerOnce, false)) throw NetworkIdentityError::invalidRecord();
        return SoftwareNetworkKeyFactory::softwareSigner(record.key);
    }
    const auto key = enclave_.find(std::string(record.key.begin(), record.key.end()));
    if (key == enclave_.end()) throw NetworkIdentityError::invalidRecord();
    // The signer gets its own copy of the key and so needs neither the map nor the lock later.
    return std::make_shared<const SecureEnclaveNetworkSigner>(std::make_shared<const EnclaveKey>(key->second));
}

}  // namespace lumorra::network::testing
