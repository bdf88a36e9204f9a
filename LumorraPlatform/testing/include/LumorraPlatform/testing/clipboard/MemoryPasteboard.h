#pragma once

#include "LumorraPlatform/clipboard/Pasteboard.h"

#include <functional>
#include <limits>
#include <map>
#include <mutex>

namespace lumorra::testing {

// A pasteboard in memory: items whose types keep the order they were set in, a change counter that
// clearContents() and another program's copies move (writes after a clear do not, as on the system's
// board), and switches that make a form vanish or a
// write be refused. The single-item calls work on the first item.
class MemoryPasteboard final : public platform::Pasteboard {
public:
    // One form of another program's item; no data is a type listed that cannot be read. A type may
    // repeat: a read answers its last data.
    using Form = std::pair<std::string, std::optional<std::vector<std::uint8_t>>>;
    using Item = std::vector<Form>;

    // Another program's copy: replaces the contents with these forms and moves the counter once.
    void place(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> forms);
    // The same with several items.
    void placeItems(std::vector<Item> items);
    // Another program's write that the test does not look at: only the counter moves.
    void bump();
    // Types listed that yield nothing when read.
    void advertiseOnly(std::string type);
    void refuseWrites(bool refuse);
    void setItemCapacity(std::size_t capacity);
    // Runs after every read of a type's data, outside the board's lock (another program acting mid-copy).
    void onDataRead(std::function<void()> hook);
    // The stored forms of the first item, by type.
    std::map<std::string, std::vector<std::uint8_t>> contents() const;
    // Every item as stored.
    std::vector<Item> items() const;

    std::int64_t changeCount() const override;
    std::optional<std::vector<std::string>> types() const override;
    std::optional<std::string> string(std::string_view type) const override;
    std::optional<std::vector<std::uint8_t>> data(std::string_view type) const override;
    std::int64_t clearContents() override;
    bool setString(std::string_view string, std::string_view type) override;
    bool setData(std::span<const std::uint8_t> data, std::string_view type) override;
    std::optional<std::vector<std::vector<std::string>>> itemTypes() const override;
    std::optional<std::vector<std::uint8_t>> itemData(std::size_t item, std::string_view type) const override;
    std::size_t itemCapacity() const override;
    bool writeItems(std::span<const platform::PasteboardItem> items) override;

private:
    void afterRead() const;

    mutable std::mutex mutex_;
    std::int64_t changeCount_ = 0;
    std::vector<Item> items_;
    bool refuseWrites_ = false;
    std::size_t capacity_ = std::numeric_limits<std::size_t>::max();
    std::function<void()> onDataRead_;
};

}  // namespace lumorra::testing
