#pragma once

#include "LumorraPlatform/clipboard/Pasteboard.h"

#include <map>
#include <mutex>

namespace lumorra::testing {

// A pasteboard in memory: types in the order they were set, a change counter that clearContents()
// and place() move, and switches that make a form vanish or a write be refused.
class MemoryPasteboard final : public platform::Pasteboard {
public:
    // Another program's copy: replaces the contents with these forms and moves the counter once.
    void place(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> forms);
    // Types listed that yield nothing when read.
    void advertiseOnly(std::string type);
    void refuseWrites(bool refuse);
    // The stored forms, by type.
    std::map<std::string, std::vector<std::uint8_t>> contents() const;

    std::int64_t changeCount() const override;
    std::optional<std::vector<std::string>> types() const override;
    std::optional<std::string> string(std::string_view type) const override;
    std::optional<std::vector<std::uint8_t>> data(std::string_view type) const override;
    std::int64_t clearContents() override;
    bool setString(std::string_view string, std::string_view type) override;
    bool setData(std::span<const std::uint8_t> data, std::string_view type) override;

private:
    mutable std::mutex mutex_;
    std::int64_t changeCount_ = 0;
    std::vector<std::string> types_;
    std::map<std::string, std::vector<std::uint8_t>> forms_;
    bool refuseWrites_ = false;
};

}  // namespace lumorra::testing
