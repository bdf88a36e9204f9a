/*
 * Keeps session items in memory behind one mutex, with switches that make store, retrieve or
 * remove throw. Tests arrange and inspect the same State through setItem(), item() and state(),
 * which ignore those switches.
 */
#include "LumorraPlatform/testing/auth/MemoryAccountSessionStorage.h"

#include "LumorraCore/errors/Error.h"

namespace lumorra::testing {

namespace {
core::Error failure() { return core::Error("memory_storage_failure"); }
}  // namespace

void MemoryAccountSessionStorage::store(std::string_view key, std::span<const std::uint8_t> value) {
    std::scoped_lock lock(mutex_);
    // Throws before anything is touched, so a failed store leaves both the old value and
    // storedKeys as they were.
    if (state_.failStore) throw failure();
    state_.items[std::string(key)].assign(value.begin(), value.end());
    // A log, not a set: storing one key twice lists it twice, and remove() leaves it there.
    state_.storedKeys.emplace_back(key);
}

std::optional<MemoryAccountSessionStorage::Bytes> MemoryAccountSessionStorage::retrieve(std::string_view key) {
    std::scoped_lock lock(mutex_);
    if (state_.failRetrieve) throw failure();
    const auto found = state_.items.find(std::string(key));
    if (found == state_.items.end()) return std::nullopt;
    return found->second;
}

void MemoryAccountSessionStorage::remove(std::string_view key) {
    std::scoped_lock lock(mutex_);
    if (state_.failRemove) throw failure();
    state_.items.erase(std::string(key));
}

MemoryAccountSessionStorage::State MemoryAccountSessionStorage::state() const {
    // The copy is made under the lock, so a caller gets one consistent snapshot that later calls
    // don't alter.
    std::scoped_lock lock(mutex_);
    return state_;
}

void MemoryAccountSessionStorage::setItem(std::string key, std::string_view value) {
    std::scoped_lock lock(mutex_);
    // Seeds an item without adding to storedKeys, so that log shows just what went through
    // store().
    state_.items[std::move(key)].assign(value.begin(), value.end());
}

void MemoryAccountSessionStorage::failEverything(bool fail) {
    std::scoped_lock lock(mutex_);
    state_.failStore = state_.failRetrieve = state_.failRemove = fail;
}

std::optional<std::string> MemoryAccountSessionStorage::item(const std::string& key) const {
    std::scoped_lock lock(mutex_);
    const auto found = state_.items.find(key);
    if (found == state_.items.end()) return std::nullopt;
    return std::string(found->second.begin(), found->second.end());
}

}  // namespace lumorra::testing
