#include "LumorraRemoteMac/identity/HostIdentityStore.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraRemoteMac/identity/HostIdentityError.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

namespace lumorra::host {

namespace {

using Case = HostIdentityError::Case;

// 2001-01-01 00:00:00 UTC, the origin of "createdAt", in seconds since 1970.
constexpr std::chrono::seconds referenceDate{978307200};

}  // namespace

HostIdentityStore::HostIdentityStore(std::shared_ptr<HostKeychain> keychain,
                                     std::shared_ptr<const HostSigningKeyFactory> keyFactory,
                                     core::asio::any_io_executor pool, MachineIdProvider machineIdProvider,
                                     core::Clock& clock)
    : core::Actor(std::move(pool)),
      keychain_(std::move(keychain)),
      keyFactory_(std::move(keyFactory)),
      machineIdProvider_(std::move(machineIdProvider)),
      clock_(clock) {}

bool HostIdentityStore::isLowerHex64(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void HostIdentityStore::requireCurrent(const HostIdentityAccountContext& context) const {
    if (!activeAccountContext_ || *activeAccountContext_ != context) throw HostIdentityError(Case::accountChanged);
}

std::string HostIdentityStore::currentMachineId() const {
    std::optional<std::string> id = machineIdProvider_ ? machineIdProvider_() : std::nullopt;
    if (!id || !isLowerHex64(*id)) throw HostIdentityError(Case::machineUnavailable);
    return std::move(*id);
}

HostIdentityRecord HostIdentityStore::decodeOwnedRecord(const HostKeychain::Bytes& bytes,
                                                        const HostIdentityAccountContext& context) const {
    requireCurrent(context);
    HostIdentityRecord record = HostIdentityRecord::decode(bytes);
    if (!core::Uuid::fromText(record.keyId) || record.ownerAccountHash != context.ownerAccountHash) {
        throw HostIdentityError(Case::invalidRecord);
    }
    const std::string machineId = currentMachineId();
    if (record.machineId != machineId) throw HostIdentityError(Case::invalidRecord);
    return record;
}

core::asio::awaitable<void> HostIdentityStore::persist(const HostIdentityRecord& record,
                                                       HostIdentityAccountContext context) {
    requireCurrent(context);
    co_await keychain_->setData(record.encode(), std::string(account),
                                HostKeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    // The record is already written; the caller still learns that its account went away meanwhile.
    requireCurrent(context);
}

HostIdentity HostIdentityStore::cache(const HostIdentityRecord& record, std::shared_ptr<const HostSigningKey> key) {
    loadedIdentity_ = HostIdentity{record.keyId, std::string(algorithm), key->publicKey()};
    loadedKey_ = std::move(key);
    loadedCredential_ = record.credential;
    return *loadedIdentity_;
}

void HostIdentityStore::clearCaches() {
    loadedIdentity_.reset();
    loadedKey_.reset();
    loadedCredential_.reset();
}

core::asio::awaitable<std::optional<HostKeychain::Bytes>> HostIdentityStore::readRecord() {
    return keychain_->data(std::string(account));
}

double HostIdentityStore::now() const {
    const auto sinceReference = clock_.wall().time_since_epoch() - referenceDate;
    return std::chrono::duration<double>(sinceReference).count();
}

core::asio::awaitable<std::optional<std::string>> HostIdentityStore::peekOwnerAccountHash() {
    return onStrand([this]() -> core::asio::awaitable<std::optional<std::string>> {
        std::optional<HostKeychain::Bytes> bytes;
        try {
            bytes = co_await readRecord();
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
            co_return std::nullopt;
        }
        if (!bytes) co_return std::nullopt;
        try {
            co_return HostIdentityRecord::decode(*bytes).ownerAccountHash;
        } catch (const HostIdentityError&) {
            co_return std::nullopt;
        }
    });
}

core::asio::awaitable<HostIdentityAccountContext> HostIdentityStore::activateExistingAccount(
    std::string ownerAccountHash) {
    return onStrand([this, owner = std::move(ownerAccountHash)]() -> core::asio::awaitable<HostIdentityAccountContext> {
        if (!isLowerHex64(owner)) throw HostIdentityError(Case::invalidOwnerAccountHash);
        const std::string machineId = currentMachineId();
        const std::optional<HostKeychain::Bytes> bytes = co_await readRecord();
        if (!bytes) throw HostIdentityError(Case::accountChanged);
        std::optional<HostIdentityRecord> record;
        try {
            record = HostIdentityRecord::decode(*bytes);
        } catch (const HostIdentityError&) {
            throw HostIdentityError(Case::accountChanged);
        }
        if (record->ownerAccountHash != owner || record->machineId != machineId || !record->credential) {
            throw HostIdentityError(Case::accountChanged);
        }
        HostIdentityAccountContext context{owner, core::Uuid::random()};
        activeAccountContext_ = context;
        clearCaches();
        co_return context;
    });
}

core::asio::awaitable<HostIdentityAccountContext> HostIdentityStore::activateAccount(std::string ownerAccountHash) {
    return onStrand([this, owner = std::move(ownerAccountHash)]() -> core::asio::awaitable<HostIdentityAccountContext> {
        if (!isLowerHex64(owner)) throw HostIdentityError(Case::invalidOwnerAccountHash);
        const std::string machineId = currentMachineId();
        // Installed before the first wait: from here every older context fails its next check.
        HostIdentityAccountContext context{owner, core::Uuid::random()};
        activeAccountContext_ = context;
        clearCaches();

        const std::optional<HostKeychain::Bytes> bytes = co_await readRecord();
        if (!bytes) co_return context;
        requireCurrent(context);
        std::optional<HostIdentityRecord> record;
        try {
            record = HostIdentityRecord::decode(*bytes);
        } catch (const HostIdentityError&) {
            // An undecodable record counts as a foreign one.
        }
        if (record && record->ownerAccountHash == owner && record->machineId == machineId) co_return context;

        co_await keychain_->remove(std::string(account));
        requireCurrent(context);
        co_return context;
    });
}

core::asio::awaitable<void> HostIdentityStore::deactivateAccount(HostIdentityAccountContext context) {
    return onStrand([this, context = std::move(context)]() -> core::asio::awaitable<void> {
        if (activeAccountContext_ == context) {
            activeAccountContext_.reset();
            clearCaches();
        }
        co_return;
    });
}

HostIdentity HostIdentityStore::restoreOwned(const HostKeychain::Bytes& bytes, const HostIdentityAccountContext& context) {
    const HostIdentityRecord record = decodeOwnedRecord(bytes, context);
    std::shared_ptr<const HostSigningKey> key;
    try {
        key = keyFactory_->restore(record.keyReference);
    } catch (const std::exception&) {
        throw HostIdentityError(Case::invalidRecord);
    }
    return cache(record, std::move(key));
}

core::asio::awaitable<HostIdentity> HostIdentityStore::loadOrCreateOnce(HostIdentityAccountContext context) {
    const std::optional<HostKeychain::Bytes> bytes = co_await readRecord();
    if (bytes) {
        requireCurrent(context);
        co_return restoreOwned(*bytes, context);
    }

    std::shared_ptr<const HostSigningKey> key = keyFactory_->create();
    requireCurrent(context);
    HostIdentityRecord record;
    record.keyId = core::Uuid::random().lowerText();
    record.keyReference = key->keyReference();
    record.createdAt = now();
    record.ownerAccountHash = context.ownerAccountHash;
    record.machineId = currentMachineId();
    // Added, never replaced: when another process made its record since our read, its key is the one
    // the service may learn, so ours is dropped and the stored one taken.
    const bool added = co_await keychain_->addData(record.encode(), std::string(account),
                                                   HostKeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    requireCurrent(context);
    if (added) co_return cache(record, std::move(key));

    const std::optional<HostKeychain::Bytes> stored = co_await readRecord();
    requireCurrent(context);
    if (!stored) throw HostIdentityError(Case::invalidRecord);
    co_return restoreOwned(*stored, context);
}

core::asio::awaitable<HostIdentity> HostIdentityStore::loadOrCreateHere(HostIdentityAccountContext context) {
    // One load at a time: a caller that comes while another reads or creates waits for it and then
    // takes its cached identity, so two first uses never make two keys.
    for (;;) {
        requireCurrent(context);
        if (loadedIdentity_) co_return *loadedIdentity_;
        if (!loading_) break;
        auto turn = std::make_shared<core::Promise<std::monostate>>();
        loadWaiters_.push_back(turn);
        co_await turn->get();
    }
    loading_ = true;
    struct Release {
        HostIdentityStore& store;
        ~Release() {
            store.loading_ = false;
            for (const auto& waiter : std::exchange(store.loadWaiters_, {})) waiter->setValue({});
        }
    } release{*this};
    co_return co_await loadOrCreateOnce(std::move(context));
}

core::asio::awaitable<HostIdentity> HostIdentityStore::loadOrCreate(HostIdentityAccountContext context) {
    return onStrand([this, context = std::move(context)]() { return loadOrCreateHere(context); });
}

core::asio::awaitable<HostIdentityStore::Bytes> HostIdentityStore::sign(Bytes message,
                                                                         HostIdentityAccountContext context) {
    return onStrand([this, message = std::move(message), context = std::move(context)]() -> core::asio::awaitable<Bytes> {
        if (message.empty() || message.size() > maximumMessageBytes) throw HostIdentityError(Case::invalidChallenge);
        co_await loadOrCreateHere(context);
        requireCurrent(context);
        if (!loadedKey_) throw HostIdentityError(Case::invalidRecord);
        co_return loadedKey_->signature(message);
    });
}

core::asio::awaitable<std::optional<HostCredential>> HostIdentityStore::credential(HostIdentityAccountContext context) {
    return onStrand([this, context = std::move(context)]() -> core::asio::awaitable<std::optional<HostCredential>> {
        co_await loadOrCreateHere(context);
        // The load read the whole record: its credential is kept beside the key, so the record (and
        // the key in it) is not decoded again for every request.
        co_return loadedCredential_;
    });
}

core::asio::awaitable<std::optional<HostCredential>> HostIdentityStore::existingCredential(
    HostIdentityAccountContext context) {
    return onStrand([this, context = std::move(context)]() -> core::asio::awaitable<std::optional<HostCredential>> {
        requireCurrent(context);
        if (loadedIdentity_) co_return loadedCredential_;
        const std::optional<HostKeychain::Bytes> bytes = co_await readRecord();
        if (!bytes) co_return std::nullopt;
        co_return decodeOwnedRecord(*bytes, context).credential;
    });
}

core::asio::awaitable<void> HostIdentityStore::bindCredential(HostCredential credential,
                                                              HostIdentityAccountContext context) {
    return onStrand([this, credential = std::move(credential),
                     context = std::move(context)]() -> core::asio::awaitable<void> {
        if (!credential.isValid()) throw HostIdentityError(Case::invalidRecord);
        co_await loadOrCreateHere(context);
        const std::optional<HostKeychain::Bytes> bytes = co_await readRecord();
        if (!bytes) throw HostIdentityError(Case::invalidRecord);
        HostIdentityRecord record = decodeOwnedRecord(*bytes, context);
        record.credential = credential;
        co_await persist(record, context);
        loadedCredential_ = credential;
    });
}

core::asio::awaitable<void> HostIdentityStore::revoke() {
    return onStrand([this]() -> core::asio::awaitable<void> {
        co_await keychain_->remove(std::string(account));
        activeAccountContext_.reset();
        clearCaches();
    });
}

}  // namespace lumorra::host
