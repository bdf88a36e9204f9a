/*
 * Replaces the launch control tool with a function the test supplies, so no process starts; each
 * argument list is stored under a mutex before the answer is worked out, so runs without an answer
 * are recorded too.
 */
#pragma once

#include "LumorraPlatform/app/LaunchControl.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::testing {

// Answers each run with `answer` (none: the tool did not start or end) and records the argument lists.
class RecordingLaunchControl final : public platform::LaunchControl {
public:
    std::function<std::optional<platform::LaunchControlOutput>(const std::vector<std::string>&)> answer;

    std::optional<platform::LaunchControlOutput> run(const std::vector<std::string>& arguments, core::Duration,
                                                     std::size_t outputLimit) override {
        {
            std::scoped_lock lock(mutex_);
            runs_.push_back(arguments);
        }
        // The lock is already released here, so `answer` may call runs() and will find the current
        // run in it.
        if (!answer) return std::nullopt;
        std::optional<platform::LaunchControlOutput> result = answer(arguments);
        // Keeps to the caller's limit: 10 characters of output with a limit of 4 become the first
        // 4.
        if (result && result->output.size() > outputLimit) result->output.resize(outputLimit);
        return result;
    }

    std::vector<std::vector<std::string>> runs() {
        std::scoped_lock lock(mutex_);
        return runs_;
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<std::string>> runs_;
};

}  // namespace lumorra::testing
