#pragma once

#include "LumorraPlatform/system/MachineFacts.h"

namespace lumorra::testing {

// Answers the facts the test gives it.
class FixedMachineFacts final : public platform::MachineFacts {
public:
    FixedMachineFacts(std::optional<std::string> model, std::optional<std::string> hostName, std::string version)
        : model_(std::move(model)), hostName_(std::move(hostName)), version_(std::move(version)) {}

    std::optional<std::string> model() const override { return model_; }
    std::optional<std::string> localizedHostName() const override { return hostName_; }
    std::string systemVersion() const override { return version_; }

private:
    std::optional<std::string> model_;
    std::optional<std::string> hostName_;
    std::string version_;
};

}  // namespace lumorra::testing
