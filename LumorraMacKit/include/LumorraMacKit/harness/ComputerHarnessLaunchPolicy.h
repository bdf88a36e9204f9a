#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::mackit {

// Where the computer runtime comes from and whether this user has one set up.
class ComputerHarnessLaunchPolicy {
public:
    static constexpr std::size_t maximumManifestBytes = 16u << 20;

    // Lower-case hex SHA-256 of `<runtime>/manifest.json`; none without a runtime, when the file
    // cannot be read (a link is not followed) or is empty.
    static std::optional<std::string> releaseID(const std::optional<std::filesystem::path>& runtime);

    // Whether "config.json", "control.sock" or "runtime/active" is present in
    // `<home>/.lumorra/computer-harness`; a dangling link counts.
    static bool hasConfiguredRuntime(const std::filesystem::path& homeDirectory);
};

}  // namespace lumorra::mackit
