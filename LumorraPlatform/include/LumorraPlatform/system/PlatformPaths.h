#pragma once

#include <filesystem>
#include <optional>

namespace lumorra::platform {

// Where the system's files live. Every path under the user's home keeps the relative form the system
// was designed with (~/Library/Application Support/Lumorra/..., ~/.lumorra/...); the shared root (the
// folder all users of the machine can reach) and the temporary root are roots of their own, so tests can
// move all three.
class PlatformPaths {
public:
    // All must be absolute. The runtime root is the user's private runtime folder, when there is one; the
    // program root is the prefix the programs are installed under (<root>/bin, <root>/share/lumorra); the
    // process root is where the kernel's process table is read (<root>/<pid>/cmdline, comm, status).
    PlatformPaths(std::filesystem::path home, std::filesystem::path sharedRoot, std::filesystem::path temporaryRoot,
                  std::optional<std::filesystem::path> runtimeRoot = std::nullopt,
                  std::optional<std::filesystem::path> programRoot = std::nullopt,
                  std::filesystem::path processRoot = "/proc");

    // $HOME (the password database when it is unset), /var/tmp/Lumorra, $TMPDIR (when set and absolute, else
    // /tmp), $XDG_RUNTIME_DIR (when set and absolute) and the folder above the running program's folder (above
    // its bundle, for a bundled program).
    static PlatformPaths fromEnvironment();

    // The program root of an executable: the folder above its folder, or above its bundle for a program
    // of a bundle (<root>/Lumorra.app/Contents/MacOS/<program>).
    static std::filesystem::path programRootOf(const std::filesystem::path& program);

    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& sharedRoot() const { return sharedRoot_; }
    const std::filesystem::path& temporaryRoot() const { return temporaryRoot_; }
    const std::optional<std::filesystem::path>& runtimeRoot() const { return runtimeRoot_; }
    const std::optional<std::filesystem::path>& programRoot() const { return programRoot_; }
    const std::filesystem::path& processRoot() const { return processRoot_; }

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
    // Where the trace goes when the trace file is not ours to write: "lumorramac-trace.log" in the runtime
    // root, else in the Lumorra support folder; none when there is neither (a home of "/" stands for a
    // process without one).
    std::optional<std::filesystem::path> traceFallbackFile() const;
    // <program root>/bin/lumorra-launchctl: the job supervisor's client, run where launchctl would be.
    std::optional<std::filesystem::path> launchControlProgram() const;
    // <program root>/share/lumorra/LaunchAgents: the agent job files the service manager registers.
    std::optional<std::filesystem::path> launchAgentTemplates() const;

    bool operator==(const PlatformPaths&) const = default;

private:
    std::filesystem::path home_;
    std::filesystem::path sharedRoot_;
    std::filesystem::path temporaryRoot_;
    std::optional<std::filesystem::path> runtimeRoot_;
    std::optional<std::filesystem::path> programRoot_;
    std::filesystem::path processRoot_;
};

}  // namespace lumorra::platform
