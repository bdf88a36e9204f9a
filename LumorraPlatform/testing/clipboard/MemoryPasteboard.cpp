#include "LumorraPlatform/testing/clipboard/MemoryPasteboard.h"

#include <algorithm>

namespace lumorra::testing {

void MemoryPasteboard::place(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> forms) {
    std::scoped_lock lock(mutex_);
    ++changeCount_;
    types_.clear();
    forms_.clear();
    for (auto& [type, data] : forms) {
        types_.push_back(type);
        forms_[type] = std::move(data);
    }
}

void MemoryPasteboard::advertiseOnly(std::string type) {
    std::scoped_lock lock(mutex_);
    forms_.erase(type);
    if (std::find(types_.begin(), types_.end(), type) == types_.end()) types_.push_back(std::move(type));
}

void MemoryPasteboard::refuseWrites(bool refuse) {
    std::scoped_lock lock(mutex_);
    refuseWrites_ = refuse;
}

std::map<std::string, std::vector<std::uint8_t>> MemoryPasteboard::contents() const {
    std::scoped_lock lock(mutex_);
    return forms_;
}

std::int64_t MemoryPasteboard::changeCount() const {
    std::scoped_lock lock(mutex_);
    return changeCount_;
}

std::optional<std::vector<std::string>> MemoryPasteboard::types() const {
    std::scoped_lock lock(mutex_);
    if (types_.empty()) return std::nullopt;
    return types_;
}

std::optional<std::string> MemoryPasteboard::string(std::string_view type) const {
    auto bytes = data(type);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<std::uint8_t>> MemoryPasteboard::data(std::string_view type) const {
    std::scoped_lock lock(mutex_);
    const auto found = forms_.find(std::string(type));
    if (found == forms_.end()) return std::nullopt;
    return found->second;
}

std::int64_t MemoryPasteboard::clearContents() {
    std::scoped_lock lock(mutex_);
    types_.clear();
    forms_.clear();
    return ++changeCount_;
}

bool MemoryPasteboard::setString(std::string_view string, std::string_view type) {
    return setData(std::span(reinterpret_cast<const std::uint8_t*>(string.data()), string.size()), type);
}

bool MemoryPasteboard::setData(std::span<const std::uint8_t> data, std::string_view type) {
    std::scoped_lock lock(mutex_);
    if (refuseWrites_) return false;
    const std::string key(type);
    if (std::find(types_.begin(), types_.end(), key) == types_.end()) types_.push_back(key);
    forms_[key].assign(data.begin(), data.end());
    return true;
}

}  // namespace lumorra::testing
