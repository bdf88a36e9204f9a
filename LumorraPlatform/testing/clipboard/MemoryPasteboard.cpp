/*
 * Keeps a pasteboard in memory as a list of items, each an ordered list of types with optional
 * data; a type without data is only advertised. Calls that name no item work on the first one.
 * changeCount_ rises when contents are placed or cleared and on bump(), but not when data is
 * written into an item. The public methods lock mutex_ themselves, so code that holds it must not
 * call them.
 */
#include "LumorraPlatform/testing/clipboard/MemoryPasteboard.h"

#include <algorithm>

namespace lumorra::testing {

namespace {

// The last form of `type` in an item.
const MemoryPasteboard::Form* lastForm(const MemoryPasteboard::Item& item, std::string_view type) {
    // The direction matters only for items from placeItems, which may repeat a type: with a=1,
    // b=2, a=3 the search for a finds 3.
    const auto found = std::find_if(item.rbegin(), item.rend(), [&](const auto& form) { return form.first == type; });
    return found == item.rend() ? nullptr : &*found;
}

// Sets `type` in an item: a type already there is replaced where it stands.
void setForm(MemoryPasteboard::Item& item, std::string_view type, std::optional<std::vector<std::uint8_t>> data) {
    auto found = std::find_if(item.begin(), item.end(), [&](const auto& form) { return form.first == type; });
    if (found != item.end()) {
        found->second = std::move(data);
    } else {
        item.emplace_back(std::string(type), std::move(data));
    }
}

}  // namespace

void MemoryPasteboard::place(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> forms) {
    Item item;
    // setForm folds repeated types: a=1, b=2, a=3 becomes a=3, b=2.
    for (auto& [type, data] : forms) setForm(item, type, std::move(data));
    placeItems({std::move(item)});
}

void MemoryPasteboard::placeItems(std::vector<Item> items) {
    std::scoped_lock lock(mutex_);
    ++changeCount_;
    items_ = std::move(items);
}

void MemoryPasteboard::bump() {
    std::scoped_lock lock(mutex_);
    ++changeCount_;
}

void MemoryPasteboard::advertiseOnly(std::string type) {
    std::scoped_lock lock(mutex_);
    if (items_.empty()) items_.emplace_back();
    // Data the type already had is dropped: types() still lists it, but data() returns nothing.
    setForm(items_.front(), type, std::nullopt);
}

void MemoryPasteboard::refuseWrites(bool refuse) {
    std::scoped_lock lock(mutex_);
    refuseWrites_ = refuse;
}

void MemoryPasteboard::setItemCapacity(std::size_t capacity) {
    std::scoped_lock lock(mutex_);
    capacity_ = capacity;
}

void MemoryPasteboard::onDataRead(std::function<void()> hook) {
    std::scoped_lock lock(mutex_);
    onDataRead_ = std::move(hook);
}

std::map<std::string, std::vector<std::uint8_t>> MemoryPasteboard::contents() const {
    std::scoped_lock lock(mutex_);
    std::map<std::string, std::vector<std::uint8_t>> forms;
    if (items_.empty()) return forms;
    for (const auto& [type, data] : items_.front()) {
        // A type without data is left out, so types() can list more than this map holds.
        if (data) forms[type] = *data;
    }
    return forms;
}

std::vector<MemoryPasteboard::Item> MemoryPasteboard::items() const {
    std::scoped_lock lock(mutex_);
    return items_;
}

std::int64_t MemoryPasteboard::changeCount() const {
    std::scoped_lock lock(mutex_);
    return changeCount_;
}

std::optional<std::vector<std::string>> MemoryPasteboard::types() const {
    std::scoped_lock lock(mutex_);
    // No items and a first item without forms give the same answer, nullopt rather than an empty
    // list.
    if (items_.empty() || items_.front().empty()) return std::nullopt;
    std::vector<std::string> types;
    for (const auto& form : items_.front()) {
        if (std::find(types.begin(), types.end(), form.first) == types.end()) types.push_back(form.first);
    }
    return types;
}

// Reads through data(), so the read hook runs here too. The bytes are copied as they are, with no
// check of their encoding.
std::optional<std::string> MemoryPasteboard::string(std::string_view type) const {
    auto bytes = data(type);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<std::uint8_t>> MemoryPasteboard::data(std::string_view type) const {
    return itemData(0, type);
}

std::optional<std::vector<std::uint8_t>> MemoryPasteboard::itemData(std::size_t item, std::string_view type) const {
    std::optional<std::vector<std::uint8_t>> data;
    {
        std::scoped_lock lock(mutex_);
        if (item < items_.size()) {
            // A missing item, a missing type and a type without data all end as nullopt.
            if (const Form* form = lastForm(items_[item], type)) data = form->second;
        }
    }
    // The result is already copied, so a hook that changes the pasteboard affects the next read,
    // not this one. It runs even when nothing was found.
    afterRead();
    return data;
}

void MemoryPasteboard::afterRead() const {
    std::function<void()> hook;
    {
        std::scoped_lock lock(mutex_);
        // Copied out so that the hook runs with mutex_ free and can call the pasteboard, or even
        // replace itself through onDataRead.
        hook = onDataRead_;
    }
    if (hook) hook();
}

std::optional<std::vector<std::vector<std::string>>> MemoryPasteboard::itemTypes() const {
    std::scoped_lock lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::vector<std::vector<std::string>> types;
    for (const Item& item : items_) {
        auto& listed = types.emplace_back();
        // Unlike types(), this keeps repeated types, and an item without forms gives an empty
        // list.
        for (const auto& form : item) listed.push_back(form.first);
    }
    return types;
}

std::size_t MemoryPasteboard::itemCapacity() const {
    std::scoped_lock lock(mutex_);
    return capacity_;
}

// Works even while writes are refused, and returns the count after the clearing.
std::int64_t MemoryPasteboard::clearContents() {
    std::scoped_lock lock(mutex_);
    items_.clear();
    return ++changeCount_;
}

bool MemoryPasteboard::setString(std::string_view string, std::string_view type) {
    return setData(std::span(reinterpret_cast<const std::uint8_t*>(string.data()), string.size()), type);
}

bool MemoryPasteboard::setData(std::span<const std::uint8_t> data, std::string_view type) {
    std::scoped_lock lock(mutex_);
    if (refuseWrites_) return false;
    if (items_.empty()) items_.emplace_back();
    setForm(items_.front(), type, std::vector<std::uint8_t>(data.begin(), data.end()));
    return true;
}

bool MemoryPasteboard::writeItems(std::span<const platform::PasteboardItem> items) {
    std::scoped_lock lock(mutex_);
    if (refuseWrites_) return false;
    for (const platform::PasteboardItem& written : items) {
        // Items already there count towards the capacity: with capacity_ 3 and two items present,
        // only the first written item is kept. The rest are dropped and the result is still true.
        if (items_.size() >= capacity_) break;
        Item& item = items_.emplace_back();
        for (const platform::PasteboardForm& form : written) setForm(item, form.type, form.data);
    }
    return true;
}

}  // namespace lumorra::testing
