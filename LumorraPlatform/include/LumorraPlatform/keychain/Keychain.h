#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::platform {

// The platform's status codes; any other code a keychain reports passes through unchanged.
struct KeychainStatus {
    static constexpr std::int32_t success = 0;
    static constexpr std::int32_t itemNotFound = -25300;
    static constexpr std::int32_t duplicateItem = -25299;
    static constexpr std::int32_t notAvailable = -25291;
    static constexpr std::int32_t missingEntitlement = -34018;
    static constexpr std::int32_t io = -36;
};

// One generic-password item. `dataProtection` selects the data-protection keychain instead of the
// user's default one; an item lives in exactly one of them.
struct KeychainItem {
    std::string service;
    std::string account;
    bool dataProtection = false;
    bool operator==(const KeychainItem&) const = default;
};

enum class KeychainAccessibility { unspecified, afterFirstUnlockThisDeviceOnly };

// What an add may set beside the data.
struct KeychainAttributes {
    KeychainAccessibility accessibility = KeychainAccessibility::unspecified;
    std::optional<std::string> label;
    bool operator==(const KeychainAttributes&) const = default;
};

struct KeychainCopyResult {
    std::int32_t status = KeychainStatus::success;
    std::vector<std::uint8_t> data;  // only with success
    bool operator==(const KeychainCopyResult&) const = default;
};

// Generic-password items by service and account. Every call answers a status instead of throwing:
// copy of a missing item, update of a missing item and remove of a missing item give itemNotFound; add of
// an existing item gives duplicateItem and leaves it as it was.
class Keychain {
public:
    virtual ~Keychain() = default;

    virtual KeychainCopyResult copy(const KeychainItem& item) = 0;
    virtual std::int32_t add(const KeychainItem& item, std::span<const std::uint8_t> data,
                             const KeychainAttributes& attributes) = 0;
    // Replaces the data only.
    virtual std::int32_t update(const KeychainItem& item, std::span<const std::uint8_t> data) = 0;
    virtual std::int32_t remove(const KeychainItem& item) = 0;
};

}  // namespace lumorra::platform
