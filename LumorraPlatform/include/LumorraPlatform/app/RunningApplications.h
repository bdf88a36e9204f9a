#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

// How a program takes part in the desktop: "regular" ones have windows of their own in the task list.
enum class ActivationPolicy { regular, accessory, prohibited };

// One running program as the desktop sees it, at the moment it was listed.
struct RunningApplicationInfo {
    std::int32_t pid = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    std::optional<std::chrono::system_clock::time_point> launchDate;
    std::optional<std::string> bundleURL;
    std::optional<std::string> executableURL;
    ActivationPolicy activationPolicy = ActivationPolicy::prohibited;
    bool terminated = false;
    bool operator==(const RunningApplicationInfo&) const = default;
};

// The running programs, by process id.
class RunningApplications {
public:
    // Ends the notices when destroyed.
    class Observation {
    public:
        virtual ~Observation() = default;
    };

    virtual ~RunningApplications() = default;
    // The program's bundle identifier; none for no such process or one without an identifier.
    virtual std::optional<std::string> bundleIdentifier(std::int64_t pid) const = 0;
    // The programs of this user's desktop, in the platform's order.
    virtual std::vector<RunningApplicationInfo> runningApplications() const = 0;
    // The program whose window has the focus; none when no program has it.
    virtual std::optional<RunningApplicationInfo> frontmostApplication() const = 0;
    // `activated` runs, on a thread of the service, with each program that becomes the frontmost one.
    virtual std::unique_ptr<Observation> observeActivation(
        std::function<void(const RunningApplicationInfo&)> activated) const = 0;
};

}  // namespace lumorra::platform
