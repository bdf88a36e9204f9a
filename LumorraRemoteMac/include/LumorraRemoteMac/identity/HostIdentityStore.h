#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraRemoteMac/identity/HostCredential.h"
#include "LumorraRemoteMac/identity/HostIdentity.h"
#include "LumorraRemoteMac/identity/HostIdentityAccountContext.h"
#include "LumorraRemoteMac/identity/HostIdentityRecord.h"
#include "LumorraRemoteMac/identity/HostIdentitySigner.h"
#include "LumorraRemoteMac/identity/HostKeychain.h"
#include "LumorraRemoteMac/identity/HostMachineIdentity.h"
#include "LumorraRemoteMac/identity/HostSigningKeyFactory.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::host {

// The host's one signing identity and its credential, bound to the current owner account and this
// machine, kept as one record in a HostKeychain. Every operation but the activations and revoke() takes
// the context an activation issued; once a newer activation (or a deactivation or revoke) replaced it,
// the operation fails with accountChanged at its next check. Checks come before each keychain call and
// again after it and after making or restoring a key, because operations interleave on the strand at
// those waits. Failures are HostIdentityError, or the keychain's and key factory's own errors.
class HostIdentityStore final : public HostIdentitySigner, private core::Actor {
public:

    static constexpr std::string_view account = "remote-host-secure-enclave-identity-v1";
    static constexpr std::string_view algorithm = "p256-secure-enclave";
    static constexpr std::size_t maximumMessageBytes = 4096;

    // Touches nothing.
    HostIdentityStore(std::shared_ptr<HostKeychain> keychain, std::shared_ptr<const HostSigningKeyFactory> keyFactory,
                      core::asio::any_io_executor pool, MachineIdProvider machineIdProvider = &HostMachineIdentity::hashedId,
                      core::Clock& clock = core::defaultClock());

    // The owner hash of the stored record; nullopt when nothing is stored, the read fails or the bytes
    // are no record. Touches neither the active context nor the caches.
    core::asio::awaitable<std::optional<std::string>> peekOwnerAccountHash();
    // A new context for an owner whose enrolled identity (with a credential) on this machine is stored;
    // accountChanged otherwise, keeping the previous context. Never deletes.
    core::asio::awaitable<HostIdentityAccountContext> activateExistingAccount(std::string ownerAccountHash);
    // Makes the owner the active one (before its first wait) and deletes a stored record that is no
    // record or belongs to another owner or machine.
    core::asio::awaitable<HostIdentityAccountContext> activateAccount(std::string ownerAccountHash);
    // Clears the active context and the caches when `context` is the active one; otherwise nothing.
    core::asio::awaitable<void> deactivateAccount(HostIdentityAccountContext context);

    // The identity, from the cache, the stored record, or a new key and record.
    core::asio::awaitable<HostIdentity> loadOrCreate(HostIdentityAccountContext context) override;
    // The DER signature of the message (1 to 4096 bytes, else invalidChallenge before anything else).
    core::asio::awaitable<Bytes> sign(Bytes message, HostIdentityAccountContext context) override;
    // Creates the identity when there is none; the credential bound to it, if any (from the loaded record).
    core::asio::awaitable<std::optional<HostCredential>> credential(HostIdentityAccountContext context) override;
    // The bound credential (the loaded record's once an identity is loaded); nullopt when nothing is
    // stored (nothing is created).
    core::asio::awaitable<std::optional<HostCredential>> existingCredential(HostIdentityAccountContext context);
    // Binds (or replaces) the credential; one that fails HostCredential::isValid is invalidRecord and
    // nothing is read or written.
    core::asio::awaitable<void> bindCredential(HostCredential credential, HostIdentityAccountContext context) override;
    // Deletes the record, then clears the active context and the caches; a failed delete changes nothing.
    core::asio::awaitable<void> revoke();

    // Exactly 64 characters of 0-9 and a-f.
    static bool isLowerHex64(std::string_view text);

private:
    void requireCurrent(const HostIdentityAccountContext& context) const;
    std::string currentMachineId() const;
    HostIdentityRecord decodeOwnedRecord(const HostKeychain::Bytes& bytes, const HostIdentityAccountContext& context) const;
    core::asio::awaitable<void> persist(const HostIdentityRecord& record, HostIdentityAccountContext context);
    HostIdentity cache(const HostIdentityRecord& record, std::shared_ptr<const HostSigningKey> key);
    void clearCaches();
    core::asio::awaitable<std::optional<HostKeychain::Bytes>> readRecord();
    core::asio::awaitable<HostIdentity> loadOrCreateHere(HostIdentityAccountContext context);
    core::asio::awaitable<HostIdentity> loadOrCreateOnce(HostIdentityAccountContext context);
    HostIdentity restoreOwned(const HostKeychain::Bytes& bytes, const HostIdentityAccountContext& context);
    double now() const;

    std::shared_ptr<HostKeychain> keychain_;
    std::shared_ptr<const HostSigningKeyFactory> keyFactory_;
    MachineIdProvider machineIdProvider_;
    core::Clock& clock_;
    std::optional<HostIdentity> loadedIdentity_;
    std::shared_ptr<const HostSigningKey> loadedKey_;
    // The credential of the loaded record, kept with it (and cleared with it).
    std::optional<HostCredential> loadedCredential_;
    std::optional<HostIdentityAccountContext> activeAccountContext_;
    // A load (read, or make and add) is under way; the callers that came meanwhile wait on these.
    bool loading_ = false;
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> loadWaiters_;
};

}  // namespace lumorra::host
