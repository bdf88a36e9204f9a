#pragma once

#include "LumorraPlatform/keychain/Keychain.h"

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace lumorra::testing {

enum class KeychainOperation { copy, add, update, remove };

struct KeychainCall {
    KeychainOperation operation;
    platform::KeychainItem item;
    std::int32_t status;
    bool operator==(const KeychainCall&) const = default;
};

// Items in memory, the default and the data-protection keychain apart, with the statuses of a real
// keychain; a test can force the status of the next calls of each operation and read back every call.
class MemoryKeychain final : public platform::Keychain {
public:
    // The next `times` calls of `operation` (after those already forced) answer `status` and change nothing.
    void failNext(KeychainOperation operation, std::int32_t status, int times = 1);

    // The attributes the item was added with; nullopt when it does not exist.
    std::optional<platform::KeychainAttributes> attributes(const platform::KeychainItem& item) const;
    std::vector<KeychainCall> calls() const;

    platform::KeychainCopyResult copy(const platform::KeychainItem& item) override;
    std::int32_t add(const platform::KeychainItem& item, std::span<const std::uint8_t> data,
                     const platform::KeychainAttributes& attributes) override;
    std::int32_t update(const platform::KeychainItem& item, std::span<const std::uint8_t> data) override;
    std::int32_t remove(const platform::KeychainItem& item) override;

private:
    using Key = std::tuple<std::string, std::string, bool>;
    struct Stored {
        std::vector<std::uint8_t> data;
        platform::KeychainAttributes attributes;
    };

    static Key keyOf(const platform::KeychainItem& item) { return {item.service, item.account, item.dataProtection}; }
    // The status forced on this call, if any.
    std::optional<std::int32_t> forced(KeychainOperation operation);
    // Records the call and answers its status.
    std::int32_t finish(KeychainOperation operation, const platform::KeychainItem& item, std::int32_t status);

    mutable std::mutex mutex_;
    std::map<Key, Stored> items_;
    std::array<std::deque<std::int32_t>, 4> forced_;
    std::vector<KeychainCall> calls_;
};

}  // namespace lumorra::testing
