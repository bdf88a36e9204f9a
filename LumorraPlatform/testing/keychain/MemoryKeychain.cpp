/*
 * Acts as a keychain held in a map, with statuses the test can force. Each of copy, add, update
 * and remove takes the lock, first uses up a forced status for its operation if one waits, and
 * otherwise works on the map; finish() records the outcome either way. A forced call leaves the
 * items untouched.
 */
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

namespace lumorra::testing {

using platform::KeychainStatus;

// Statuses queue per operation and are used in order. After failNext(add, s, 2) the next two adds
// return s and the third reaches the map; copies are unaffected. A count of zero or less queues
// nothing.
void MemoryKeychain::failNext(KeychainOperation operation, std::int32_t status, int times) {
    std::scoped_lock lock(mutex_);
    auto& queue = forced_.at(static_cast<std::size_t>(operation));
    for (int i = 0; i < times; ++i) queue.push_back(status);
}

// Reads without recording a call or using up a forced status.
std::optional<platform::KeychainAttributes> MemoryKeychain::attributes(const platform::KeychainItem& item) const {
    std::scoped_lock lock(mutex_);
    auto found = items_.find(keyOf(item));
    if (found == items_.end()) return std::nullopt;
    return found->second.attributes;
}

std::vector<KeychainCall> MemoryKeychain::calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
}

// Takes the oldest waiting status, or nullopt. It touches the queue without locking, so the caller
// must hold mutex_.
std::optional<std::int32_t> MemoryKeychain::forced(KeychainOperation operation) {
    auto& queue = forced_.at(static_cast<std::size_t>(operation));
    if (queue.empty()) return std::nullopt;
    auto status = queue.front();
    queue.pop_front();
    return status;
}

// Also relies on the caller's lock. Returning the status lets an operation record and return in
// one expression.
std::int32_t MemoryKeychain::finish(KeychainOperation operation, const platform::KeychainItem& item, std::int32_t status) {
    calls_.push_back({operation, item, status});
    return status;
}

platform::KeychainCopyResult MemoryKeychain::copy(const platform::KeychainItem& item) {
    std::scoped_lock lock(mutex_);
    if (auto status = forced(KeychainOperation::copy)) return {finish(KeychainOperation::copy, item, *status), {}};
    auto found = items_.find(keyOf(item));
    if (found == items_.end()) return {finish(KeychainOperation::copy, item, KeychainStatus::itemNotFound), {}};
    return {finish(KeychainOperation::copy, item, KeychainStatus::success), found->second.data};
}

std::int32_t MemoryKeychain::add(const platform::KeychainItem& item, std::span<const std::uint8_t> data,
                                 const platform::KeychainAttributes& attributes) {
    std::scoped_lock lock(mutex_);
    if (auto status = forced(KeychainOperation::add)) return finish(KeychainOperation::add, item, *status);
    // try_emplace leaves an existing item as it is, so a duplicate add changes neither data nor
    // attributes.
    auto [found, added] = items_.try_emplace(keyOf(item), Stored{{data.begin(), data.end()}, attributes});
    return finish(KeychainOperation::add, item, added ? KeychainStatus::success : KeychainStatus::duplicateItem);
}

std::int32_t MemoryKeychain::update(const platform::KeychainItem& item, std::span<const std::uint8_t> data) {
    std::scoped_lock lock(mutex_);
    if (auto status = forced(KeychainOperation::update)) return finish(KeychainOperation::update, item, *status);
    auto found = items_.find(keyOf(item));
    if (found == items_.end()) return finish(KeychainOperation::update, item, KeychainStatus::itemNotFound);
    // Replaces the data alone; the attributes from add() stay.
    found->second.data.assign(data.begin(), data.end());
    return finish(KeychainOperation::update, item, KeychainStatus::success);
}

std::int32_t MemoryKeychain::remove(const platform::KeychainItem& item) {
    std::scoped_lock lock(mutex_);
    if (auto status = forced(KeychainOperation::remove)) return finish(KeychainOperation::remove, item, *status);
    bool removed = items_.erase(keyOf(item)) > 0;
    return finish(KeychainOperation::remove, item, removed ? KeychainStatus::success : KeychainStatus::itemNotFound);
}

}  // namespace lumorra::testing
