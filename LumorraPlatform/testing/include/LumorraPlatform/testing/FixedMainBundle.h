#pragma once

#include "LumorraPlatform/MainBundle.h"

#include <map>

namespace lumorra::testing {

// An information dictionary of the strings the test gives it.
class FixedMainBundle final : public platform::MainBundle {
public:
    explicit FixedMainBundle(std::map<std::string, std::string, std::less<>> info = {}) : info_(std::move(info)) {}
    std::optional<std::string> infoString(std::string_view key) const override {
        const auto found = info_.find(key);
        if (found == info_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::map<std::string, std::string, std::less<>> info_;
};

}  // namespace lumorra::testing
