#pragma once

#include "LumorraPlatform/app/GuiHandoff.h"

#include <utility>

namespace lumorra::testing {

// Lists the instances the test sets, records launches and hand-overs, and keeps each launch's
// completion until the test finishes the launch. A hand-over fails with `deliverError` while it is set.
class RecordingGuiHandoff final : public platform::GuiHandoff {
public:
    struct Delivery {
        std::int64_t pid;
        std::vector<std::string> urls;
        bool operator==(const Delivery&) const = default;
    };

    std::vector<std::int64_t> instances;
    std::exception_ptr deliverError;
    bool sessionEnding = false;

    std::vector<std::filesystem::path> launches;
    std::vector<LaunchCompletion> pendingLaunches;
    std::vector<Delivery> deliveries;  // the successful ones
    int failedDeliveries = 0;

    std::vector<std::int64_t> runningInstances(const std::filesystem::path&) const override { return instances; }

    void launch(const std::filesystem::path& executable, LaunchCompletion completion) override {
        launches.push_back(executable);
        pendingLaunches.push_back(std::move(completion));
    }

    void deliver(std::int64_t pid, const std::vector<std::string>& urls) override {
        if (deliverError) {
            ++failedDeliveries;
            std::rethrow_exception(deliverError);
        }
        deliveries.push_back({pid, urls});
    }

    bool isSessionEnding() const override { return sessionEnding; }

    // Runs the oldest pending launch's completion with `outcome`.
    void finishLaunch(LaunchOutcome outcome) {
        auto completion = std::move(pendingLaunches.front());
        pendingLaunches.erase(pendingLaunches.begin());
        completion(std::move(outcome));
    }
};

}  // namespace lumorra::testing
