/*
 * Returns machine facts fixed at construction, each independent of the others, so a test can leave
 * out a single one.
 */
#pragma once

#include "LumorraPlatform/system/MachineFacts.h"

namespace lumorra::testing {

// Answers the facts the test gives it.
class FixedMachineFacts final : public platform::MachineFacts {
public:
    // `systemHostName` is what hostName() answers.
    FixedMachineFacts(std::optional<std::string> model, std::optional<std::string> hostName, std::string version,
                      std::optional<std::string> systemHostName = std::nullopt)
        : model_(std::move(model)),
          hostName_(std::move(hostName)),
          version_(std::move(version)),
          systemHostName_(std::move(systemHostName)) {}

    std::optional<std::string> model() const override { return model_; }
    // Comes from the constructor's second argument, not from `systemHostName`.
    std::optional<std::string> localizedHostName() const override { return hostName_; }
    std::string systemVersion() const override { return version_; }
    // With the fourth argument left out this is nullopt even when a localized name was given;
    // neither name falls back to the other.
    std::optional<std::string> hostName() const override { return systemHostName_; }

private:
    std::optional<std::string> model_;
    std::optional<std::string> hostName_;
    std::string version_;
    std::optional<std::string> systemHostName_;
};

}  // namespace lumorra::testing
