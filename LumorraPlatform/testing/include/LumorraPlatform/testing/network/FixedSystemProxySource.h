#pragma once

#include "LumorraPlatform/network/SystemProxySource.h"

#include <atomic>
#include <utility>

namespace lumorra::testing {

// Answers the dictionary the test gives it and counts how often it was asked.
class FixedSystemProxySource final : public platform::SystemProxySource {
public:
    explicit FixedSystemProxySource(nlohmann::json dictionary = nlohmann::json::object())
        : dictionary_(std::move(dictionary)) {}

    nlohmann::json proxies() const override {
        ++calls_;
        return dictionary_;
    }

    int calls() const { return calls_; }

private:
    nlohmann::json dictionary_;
    mutable std::atomic<int> calls_{0};
};

}  // namespace lumorra::testing
