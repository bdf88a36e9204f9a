/*
 * Keeps user defaults in a map guarded by mutex_. Storing replaces the old value, erasing an
 * absent key does nothing, and loading returns a copy, or nullopt for an absent key.
 */
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"

namespace lumorra::testing {

std::optional<platform::UserDefaults::Value> MemoryUserDefaults::load(const std::string& key) const {
    std::scoped_lock lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void MemoryUserDefaults::store(const std::string& key, Value value) {
    std::scoped_lock lock(mutex_);
    values_[key] = std::move(value);
}

void MemoryUserDefaults::erase(const std::string& key) {
    std::scoped_lock lock(mutex_);
    values_.erase(key);
}

}  // namespace lumorra::testing
