#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace lumorra::mackit {

class HermesProviderSetup;

// The replaceable steps of the local model provider setup.
struct NativeProviderSetupSteps {
    // Whether the provider's API answers.
    std::function<core::asio::awaitable<bool>()> probe;
    // The provider application, installed when missing.
    std::function<core::asio::awaitable<std::filesystem::path>()> application;
    std::function<core::asio::awaitable<void>(std::filesystem::path application)> start;
    // Has the provider download the model.
    std::function<core::asio::awaitable<void>(std::string model)> pull;
    // Cancellable.
    std::function<core::asio::awaitable<void>(core::Duration duration)> sleep;

    // The program that starts an application in the background.
    static constexpr const char* kOpenProgram = "/usr/bin/open";
    static constexpr int kStartSeconds = 20;

    // Over `setup`; the sleep on `clock`'s continuous time (null: the default clock).
    static NativeProviderSetupSteps live(std::shared_ptr<const HermesProviderSetup> setup,
                                         core::Clock* clock = nullptr);
    // Over the current process's setup and the default clock.
    static NativeProviderSetupSteps live();
};

}  // namespace lumorra::mackit
