/*
 * Hands out one signer per account, creating and storing a key the first time an account is seen.
 * A request looks in the cache, then in the keychain, and only then makes a new record, in the
 * secure enclave if possible and in software otherwise. The public calls run on the actor's
 * strand, which is what guards the cache, as it has no lock of its own.
 */
#include "LumorraNetwork/identity/NetworkIdentityStore.h"

#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraNetwork/identity/NetworkKeyRecord.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace lumorra::network {

namespace {

// (p - 1) / 2 of the P-256 field, big-endian.
constexpr std::array<std::uint8_t, 32> halfFieldPrime{
    0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A key whose public point has the smaller of its two possible y coordinates (y <= p - y), so the
// point can be given by x alone; the platform's key stores make their keys this way.
bool isCompactRepresentable(const core::P256PrivateKey& key) {
    // The X9.63 form is one lead byte, 32 bytes of x and 32 bytes of y, so y starts at offset 33.
    // Both numbers are big-endian and equally long, so comparing bytes compares values; y equal to
    // the half is accepted.
    const std::vector<std::uint8_t> point = key.publicKey().x963();
    return !std::lexicographical_compare(halfFieldPrime.begin(), halfFieldPrime.end(), point.begin() + 33,
                                         point.end());
}

}  // namespace

NetworkIdentityStore::NetworkIdentityStore(std::shared_ptr<NetworkKeychain> keychain,
                                           std::shared_ptr<NetworkKeyFactory> factory, Log log,
                                           core::asio::any_io_executor pool)
    : core::Actor(std::move(pool)), keychain_(std::move(keychain)), factory_(std::move(factory)), log_(std::move(log)) {}

// Derives the keychain item name from the account id: the first 16 bytes of its SHA-256 as 32 hex
// characters. Changing this would leave the keys already stored out of reach.
std::string NetworkIdentityStore::account(std::string_view accountId) {
    const std::vector<std::uint8_t> digest =
        core::Sha256::hash(std::span(reinterpret_cast<const std::uint8_t*>(accountId.data()), accountId.size()));
    return core::hexEncode(std::span(digest).first(16));
}

core::asio::awaitable<std::shared_ptr<const NetworkSigner>> NetworkIdentityStore::signer(std::string accountId) {
    // The id is moved into the closure because this function's parameter is gone once it returns,
    // while the work may run later.
    return onStrand([this, accountId = std::move(accountId)]() -> core::asio::awaitable<std::shared_ptr<const NetworkSigner>> {
        co_return signerHere(accountId);
    });
}

core::asio::awaitable<void> NetworkIdentityStore::forget(std::string accountId) {
    return onStrand([this, accountId = std::move(accountId)]() -> core::asio::awaitable<void> {
        // The cache entry goes first, so if the keychain removal throws, the next signer() call
        // reads the keychain again. Signers already handed out stay alive through their shared
        // pointers.
        cache_.erase(accountId);
        keychain_->remove(account(accountId));
        co_return;
    });
}

// Returns an encoded record for a fresh key. A failed enclave creation is logged and falls through
// to a software key, so it doesn't fail the caller.
core::SecretBytes NetworkIdentityStore::newRecord() {
    if (factory_->isSecureEnclaveAvailable()) {
        try {
            return factory_->createSecureEnclave();
        } catch (const std::exception&) {
            if (log_) log_("key_kind=software reason=secure_enclave_create_failed");
        }
    } else if (log_) {
        log_("key_kind=software reason=secure_enclave_unavailable");
    }
    // About half of all random keys have the smaller y, so this takes two tries on average.
    core::P256PrivateKey key = core::P256PrivateKey::generate();
    while (!isCompactRepresentable(key)) key = core::P256PrivateKey::generate();
    NetworkKeyRecord record;
    record.kind = NetworkKeyKind::software;
    const core::SecretBytes scalar = key.raw();
    record.key.assign(scalar.begin(), scalar.end());
    return record.encode();
}

// Must run on the strand. It never suspends, so two requests for the same new account can't both
// create a key.
std::shared_ptr<const NetworkSigner> NetworkIdentityStore::signerHere(const std::string& accountId) {
    if (const auto cached = cache_.find(accountId); cached != cache_.end()) return cached->second;
    const std::string item = account(accountId);
    std::shared_ptr<const NetworkSigner> made;
    if (const std::optional<core::SecretBytes> stored = keychain_->read(item)) {
        made = factory_->signer(*stored);
    } else {
        const core::SecretBytes record = newRecord();
        // The signer is built before the record is written, so a record the factory rejects by
        // throwing is never stored. A throwing write likewise leaves the cache without a signer
        // whose key wasn't saved.
        made = factory_->signer(record);
        keychain_->write(record, item);
    }
    cache_.emplace(accountId, made);
    return made;
}

}  // namespace lumorra::network
