#pragma once

#include "LumorraPlatform/auth/AccountSessionStorage.h"

#include <map>
#include <mutex>
#include <string>

namespace lumorra::testing {

// Items in memory, with switches that make each kind of call fail and a record of the keys stored.
class MemoryAccountSessionStorage final : public platform::AccountSessionStorage {
public:
    struct State {
        std::map<std::string, Bytes> items;
        std::vector<std::string> storedKeys;  // every successful store, in order
        bool failStore = false;
        bool failRetrieve = false;
        bool failRemove = false;
    };

    void store(std::string_view key, std::span<const std::uint8_t> value) override;
    std::optional<Bytes> retrieve(std::string_view key) override;
    void remove(std::string_view key) override;

    // A copy of the whole state, and its change.
    State state() const;
    void setItem(std::string key, std::string_view value);
    void failEverything(bool fail = true);
    std::optional<std::string> item(const std::string& key) const;

private:
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace lumorra::testing
