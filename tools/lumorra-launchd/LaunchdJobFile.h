#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::launchd {

// What a job file says of its job, as the supervisor reads it. A job file is a property-list dictionary
// with a "Label" that is not empty and holds no "/", and a program: "Program", else the first of
// "ProgramArguments" (texts only), an absolute path. "KeepAlive" is a boolean or a dictionary whose
// "SuccessfulExit" is one, "EnvironmentVariables" a dictionary of texts with names that are not empty and
// hold no "=", "StandardOutPath" and "StandardErrorPath" absolute paths. A text holding a NUL refuses the file;
// a name is read up to its first NUL, as the library looks keys up.
struct LaunchdJobFile {
    enum class KeepAlive { never, always, afterFailure, afterSuccess };

    static constexpr std::chrono::seconds defaultThrottle{10};
    static constexpr std::chrono::seconds maximumThrottle{86400};

    std::string label;
    // The program's file first, then the words it is started with: "ProgramArguments", or the program
    // alone when there are none.
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::optional<std::string> standardOut;
    std::optional<std::string> standardError;
    KeepAlive keepAlive = KeepAlive::never;
    bool runAtLoad = false;
    // "AbandonProcessGroup": signals reach the job's own process only, and what it leaves runs on.
    bool abandonGroup = false;
    // "ThrottleInterval" in whole seconds, at most maximumThrottle.
    std::chrono::seconds throttle = defaultThrottle;

    bool operator==(const LaunchdJobFile&) const = default;

    // None when the bytes are no job file.
    static std::optional<LaunchdJobFile> parse(std::span<const std::uint8_t> bytes);
};

}  // namespace lumorra::launchd
