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
    core::SecretBytes secret;
};

bool isJsonSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Finds the text between the quotes of the top-level member "secret" without building any value, so the
// Base64 password is copied into no buffer but wiped ones. A light walk: the strict parse of the record,
// with that text masked, judges everything else.
class SecretLocator {
public:
    explicit SecretLocator(std::span<const std::uint8_t> text) : text_(text) {}

    // [begin, end) of the value's characters; none when the record is no object or has no such string.
    std::optional<std::pair<std::size_t, std::size_t>> find() {
        skipSpace();
        if (!take('{')) return std::nullopt;
        skipSpace();
        if (take('}')) return std::nullopt;
        for (;;) {
            std::string key;
            if (!string(&key)) return std::nullopt;
            skipSpace();
            if (!take(':')) return std::nullopt;
            skipSpace();
            if (key == "secret" && peek('"')) {
                const std::size_t begin = at_ + 1;
                if (!string(nullptr)) return std::nullopt;
                found_ = std::pair{begin, at_ - 1};
            } else if (!value(0)) {
                return std::nullopt;
            }
            skipSpace();
            if (take('}')) return found_;
            if (!take(',')) return std::nullopt;
            skipSpace();
        }
    }

private:
    bool peek(char c) const { return at_ < text_.size() && text_[at_] == static_cast<std::uint8_t>(c); }
    bool take(char c) {
        if (!peek(c)) return false;
        ++at_;
        return true;
    }
    void skipSpace() {
        while (at_ < text_.size() && isJsonSpace(text_[at_])) ++at_;
    }

    // A string; its characters in `out` when given (keys are short: escapes of ASCII are undone).
    bool string(std::string* out) {
        if (!take('"')) return false;
        while (at_ < text_.size()) {
            const std::uint8_t c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                if (out) out->push_back(static_cast<char>(c));
                continue;
            }
            if (at_ >= text_.size()) return false;
            const std::uint8_t escaped = text_[at_++];
            if (escaped == 'u') {
                if (at_ + 4 > text_.size()) return false;
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    const std::uint8_t h = text_[at_++];
                    const unsigned digit = h >= '0' && h <= '9'   ? h - '0'
                                           : h >= 'a' && h <= 'f' ? h - 'a' + 10u
                                           : h >= 'A' && h <= 'F' ? h - 'A' + 10u
                                                                  : 16u;
                    if (digit > 15) return false;
                    code = code * 16 + digit;
                }
                if (out) out->push_back(code < 0x80 ? static_cast<char>(code) : '?');
            } else if (out) {
                out->push_back(escaped == 'n' ? '\n' : escaped == 't' ? '\t' : static_cast<char>(escaped));
            }
        }
        return false;
    }

    // Any other value, skipped over; nesting as deep as the strict parse allows.
    bool value(std::size_t depth) {
        if (depth > core::kStrictJsonMaxDepth) return false;
        if (peek('"')) return string(nullptr);
        if (peek('{') || peek('[')) {
            const char close = peek('{') ? '}' : ']';
            ++at_;
            skipSpace();
            if (take(close)) return true;
            for (;;) {
                if (close == '}') {
                    if (!string(nullptr)) return false;
                    skipSpace();
                    if (!take(':')) return false;
                    skipSpace();
                }
                if (!value(depth + 1)) return false;
                skipSpace();
                if (take(close)) return true;
                if (!take(',')) return false;
                skipSpace();
            }
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && !isJsonSpace(text_[at_]) && !peek(',') && !peek('}') && !peek(']')) ++at_;
        return at_ > start;
    }

    std::span<const std::uint8_t> text_;
    std::size_t at_ = 0;
    std::optional<std::pair<std::size_t, std::size_t>> found_;
};

// The Base64 text of the secret with its escapes undone, in wiped memory. Base64 needs none but "\/".
std::optional<core::SecretBytes> unescapedSecret(std::span<const std::uint8_t> text) {
    core::SecretBytes out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
        } else if (i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '\\' || text[i + 1] == '"')) {
            out.push_back(text[++i]);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<Record> decodeRecord(std::span<const std::uint8_t> bytes) {
    try {
        const auto range = SecretLocator(bytes).find();
        if (!range) return std::nullopt;
        // The strict parse sees the record with the secret's characters masked, so no buffer of the JSON
        // library ever holds them.
        core::SecretBytes masked(bytes.begin(), bytes.end());
        std::fill(masked.begin() + static_cast<std::ptrdiff_t>(range->first),
                  masked.begin() + static_cast<std::ptrdiff_t>(range->second), static_cast<std::uint8_t>('A'));
        const nlohmann::json json = core::parseStrictJson(std::span<const std::uint8_t>(masked));
        if (!json.is_object()) return std::nullopt;
        const auto version = json.find("version");
        const auto accountHash = json.find("accountHash");
        const auto machineId = json.find("machineId");
        const auto secret = json.find("secret");
        if (version == json.end() || !version->is_number_integer()) return std::nullopt;
        if (accountHash == json.end() || !accountHash->is_string()) return std::nullopt;
        if (machineId == json.end() || !machineId->is_string()) return std::nullopt;
        if (secret == json.end() || !secret->is_string()) return std::nullopt;
        const std::optional<core::SecretBytes> text =
            unescapedSecret(bytes.subspan(range->first, range->second - range->first));
        if (!text) return std::nullopt;
        std::optional<core::SecretBytes> secretBytes = core::base64DecodeSecret(*text);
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
HostKeychain::Bytes encodeRecord(std::span<const std::uint8_t> secret, const AutoUnlockCredentialContext& context) {
    const core::SecretBytes encoded = core::base64EncodeSecret(secret);
    const std::string_view pieces[] = {R"({"accountHash":")", context.accountHash, R"(","machineId":")",
                                       context.machineId, R"(","secret":")",
                                       std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()),
                                       R"(","version":1})"};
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
            const std::optional<Bytes> secret = co_await loadHere(context);
            if (!secret) co_return AutoUnlockCredentialAvailability::notConfigured;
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
