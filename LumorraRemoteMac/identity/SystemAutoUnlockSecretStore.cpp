#include "LumorraRemoteMac/identity/SystemAutoUnlockSecretStore.h"

#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumorra::host {

namespace {

using Case = AutoUnlockCredentialStoreError::Case;

struct Record {
    std::int64_t version = 0;
    std::string accountHash;
    std::string machineId;
    std::vector<std::uint8_t> secret;
};

// Wipes the Base64 secret inside the parsed record when the scope ends.
struct WipeSecretText {
    nlohmann::json& json;
    ~WipeSecretText() {
        if (!json.is_object()) return;
        const auto secret = json.find("secret");
        if (secret == json.end() || !secret->is_string()) return;
        auto& text = secret->get_ref<std::string&>();
        core::wipeSecret(std::span<char>(text.data(), text.size()));
    }
};

std::optional<Record> decodeRecord(std::span<const std::uint8_t> bytes) {
    try {
        nlohmann::json json = core::parseStrictJson(bytes);
        const WipeSecretText wipeText{json};
        if (!json.is_object()) return std::nullopt;
        const auto version = json.find("version");
        const auto accountHash = json.find("accountHash");
        const auto machineId = json.find("machineId");
        const auto secret = json.find("secret");
        if (version == json.end() || !version->is_number_integer()) return std::nullopt;
        if (accountHash == json.end() || !accountHash->is_string()) return std::nullopt;
        if (machineId == json.end() || !machineId->is_string()) return std::nullopt;
        if (secret == json.end() || !secret->is_string()) return std::nullopt;
        std::optional<std::vector<std::uint8_t>> secretBytes = core::base64Decode(secret->get_ref<const std::string&>());
        if (!secretBytes) return std::nullopt;
        // Only version 1 is known; any other integer reads as "not 1".
        const std::int64_t versionNumber =
            version->is_number_unsigned() ? (version->get<std::uint64_t>() == 1 ? 1 : 0) : version->get<std::int64_t>();
        return Record{versionNumber, accountHash->get<std::string>(), machineId->get<std::string>(),
                      std::move(*secretBytes)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The canonical JSON of the record, written in place: a JSON value or a growing text would leave copies of
// the Base64 password in memory that nobody wipes. The hashes are hexadecimal and Base64 needs no
// escaping with "/" unescaped, so the bytes are those of the canonical writer, as records already
// enrolled hold them. The buffer is sized once and never moves.
HostKeychain::Bytes encodeRecord(const std::vector<std::uint8_t>& secret, const AutoUnlockCredentialContext& context) {
    std::string encoded = core::base64Encode(secret);
    const core::WipedAtScopeEnd<std::string> wipeEncoded{encoded};
    const std::string_view pieces[] = {R"({"accountHash":")", context.accountHash, R"(","machineId":")",
                                       context.machineId, R"(","secret":")", encoded, R"(","version":1})"};
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    HostKeychain::Bytes record;
    record.reserve(size);
    for (const std::string_view piece : pieces) record.insert(record.end(), piece.begin(), piece.end());
    return record;
}

}  // namespace

std::string_view availabilityName(AutoUnlockCredentialAvailability availability) {
    switch (availability) {
    case AutoUnlockCredentialAvailability::notConfigured: return "notConfigured";
    case AutoUnlockCredentialAvailability::ready: return "ready";
    case AutoUnlockCredentialAvailability::unavailableInLoginWindow: return "unavailableInLoginWindow";
    case AutoUnlockCredentialAvailability::invalidRecord: return "invalidRecord";
    }
    return "unavailableInLoginWindow";
}

AutoUnlockCredentialStoreError::AutoUnlockCredentialStoreError(Case which)
    : Error(which == Case::invalidInput ? "invalidInput" : "invalidRecord"), case_(which) {}

SystemAutoUnlockSecretStore::SystemAutoUnlockSecretStore(std::shared_ptr<HostKeychain> keychain,
                                                         core::asio::any_io_executor pool)
    : core::Actor(std::move(pool)), keychain_(std::move(keychain)) {}

bool SystemAutoUnlockSecretStore::isValidHash(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

core::asio::awaitable<void> SystemAutoUnlockSecretStore::enroll(Bytes secret, AutoUnlockCredentialContext context) {
    return onStrand([this, secret = std::move(secret),
                     context = std::move(context)]() mutable -> core::asio::awaitable<void> {
        const core::WipedAtScopeEnd<Bytes> wipeSecret{secret};
        if (secret.empty() || !isValidHash(context.accountHash) || !isValidHash(context.machineId)) {
            throw AutoUnlockCredentialStoreError(Case::invalidInput);
        }
        HostKeychain::Bytes record = encodeRecord(secret, context);
        co_await keychain_->setData(std::move(record), std::string(account),
                                    HostKeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    });
}

core::asio::awaitable<std::optional<AutoUnlockSecretStore::Bytes>> SystemAutoUnlockSecretStore::loadHere(
    AutoUnlockCredentialContext context) {
    // The record holds the password in Base64: the keychain's bytes are wiped when freed.
    const std::optional<HostKeychain::Bytes> stored = co_await keychain_->data(std::string(account));
    if (!stored) co_return std::nullopt;
    std::optional<Record> record = decodeRecord(*stored);
    if (!record || record->version != 1 || record->accountHash != context.accountHash ||
        record->machineId != context.machineId || record->secret.empty()) {
        if (record) core::wipeSecret(std::span<std::uint8_t>(record->secret));
        throw AutoUnlockCredentialStoreError(Case::invalidRecord);
    }
    co_return std::move(record->secret);
}

core::asio::awaitable<std::optional<AutoUnlockSecretStore::Bytes>> SystemAutoUnlockSecretStore::load(
    AutoUnlockCredentialContext context) {
    return onStrand([this, context = std::move(context)]() { return loadHere(context); });
}

core::asio::awaitable<void> SystemAutoUnlockSecretStore::remove() {
    return onStrand([this]() { return keychain_->remove(std::string(account)); });
}

core::asio::awaitable<AutoUnlockCredentialAvailability> SystemAutoUnlockSecretStore::availability(
    AutoUnlockCredentialContext context) {
    return onStrand([this, context = std::move(context)]() -> core::asio::awaitable<AutoUnlockCredentialAvailability> {
        try {
            std::optional<Bytes> secret = co_await loadHere(context);
            if (!secret) co_return AutoUnlockCredentialAvailability::notConfigured;
            core::wipeSecret(std::span<std::uint8_t>(*secret));
            co_return AutoUnlockCredentialAvailability::ready;
        } catch (const AutoUnlockCredentialStoreError& error) {
            if (error.which() == Case::invalidRecord) co_return AutoUnlockCredentialAvailability::invalidRecord;
            co_return AutoUnlockCredentialAvailability::unavailableInLoginWindow;
        } catch (const std::exception&) {
            co_return AutoUnlockCredentialAvailability::unavailableInLoginWindow;
        }
    });
}

}  // namespace lumorra::host
