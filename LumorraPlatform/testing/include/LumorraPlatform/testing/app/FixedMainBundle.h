#pragma once

#include "LumorraPlatform/app/MainBundle.h"

#include <map>

namespace lumorra::testing {

// A bundle at the path the test gives (none by default) with an information dictionary of the strings
// the test gives it.
class FixedMainBundle final : public platform::MainBundle {
public:
    explicit FixedMainBundle(std::map<std::string, std::string, std::less<>> info = {},
                             std::optional<std::filesystem::path> bundlePath = std::nullopt)
        : info_(std::move(info)), bundlePath_(std::move(bundlePath)) {}

    std::optional<std::filesystem::path> bundlePath() const override { return bundlePath_; }
    std::optional<std::string> infoString(std::string_view key) const override {
        const auto found = info_.find(key);
        if (found == info_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::map<std::string, std::string, std::less<>> info_;
    std::optional<std::filesystem::path> bundlePath_;
};

}  // namespace lumorra::testing
