#pragma once

#include <filesystem>

namespace lumorra::platform {

// Where the system's files live. Every path under the user's home keeps the relative form the system
// was designed with (~/Library/Application Support/Lumorra/..., ~/.lumorra/...); the shared root (the
// folder all users of the machine can reach) and the temporary root are roots of their own, so tests can
// move all three.
class PlatformPaths {
public:
    // All three must be absolute.
    PlatformPaths(std::filesystem::path home, std::filesystem::path sharedRoot, std::filesystem::path temporaryRoot);

    // $HOME (the password database when it is unset), /var/tmp/Lumorra and /tmp.
    static PlatformPaths fromEnvironment();

    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& sharedRoot() const { return sharedRoot_; }
    const std::filesystem::path& temporaryRoot() const { return temporaryRoot_; }

    std::filesystem::path library() const;                   // ~/Library
    std::filesystem::path applicationSupport() const;        // ~/Library/Application Support
    std::filesystem::path lumorraSupport() const;            // ~/Library/Application Support/Lumorra
    std::filesystem::path developmentSecrets() const;        // ~/Library/Application Support/Lumorra/Development
    std::filesystem::path preferences() const;               // ~/Library/Preferences
    std::filesystem::path launchAgents() const;              // ~/Library/LaunchAgents
    std::filesystem::path caches() const;                    // ~/Library/Caches
    std::filesystem::path keychains() const;                 // ~/Library/Keychains
    std::filesystem::path dotLumorra() const;                // ~/.lumorra
    // <temporary root>/lumorramac-trace.log: the plain-text trace that the host and the WebRTC layer
    // both append to, each refusing links and files it does not own.
    std::filesystem::path traceFile() const;

    bool operator==(const PlatformPaths&) const = default;

private:
    std::filesystem::path home_;
    std::filesystem::path sharedRoot_;
    std::filesystem::path temporaryRoot_;
};

}  // namespace lumorra::platform
