#pragma once

#include "LumorraMacKit/engines/AgentEngine.h"

#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::platform {
class PlatformPaths;
class RunningApplications;
}  // namespace lumorra::platform

namespace lumorra::mackit {

// The absolute roots of the known places outside the home, movable for tests.
struct AgentProgramRoots {
    std::filesystem::path applications = "/Applications";
    std::filesystem::path homebrew = "/opt/homebrew";
    std::filesystem::path usrLocal = "/usr/local";
};

// Finds the engines' own command-line programs: the user's explicit choice first, then a fixed, ordered
// list of places their installers use. Holds no state between calls.
class AgentBridgeRuntimeProbe {
public:
    // Both callable from any thread.
    using FileExists = std::function<bool(const std::filesystem::path&)>;
    using DirectoryContents = std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)>;
    // Called on the main context only.
    using RunningBundleIdentifiers = std::function<std::set<std::string>()>;

    AgentBridgeRuntimeProbe(std::filesystem::path homeDirectory, FileExists fileExists,
                            DirectoryContents directoryContents, RunningBundleIdentifiers runningBundleIdentifiers,
                            AgentProgramRoots roots = {},
                            platform::EnvironmentLookup environment = platform::processEnvironment());
    // The defaults: the paths' home, isRunnableFile, listDirectory and the running programs' bundle ids.
    AgentBridgeRuntimeProbe(const platform::PlatformPaths& paths,
                            std::shared_ptr<const platform::RunningApplications> applications);

    // Examined following links: a regular file the effective user may execute.
    static bool isRunnableFile(const std::filesystem::path& file);
    // The directory's entries without hidden ones, in the file system's order; empty when it cannot be listed.
    static std::vector<std::filesystem::path> listDirectory(const std::filesystem::path& directory);
    // The bundle ids of the running programs; those without one are skipped.
    static RunningBundleIdentifiers bundleIdentifiersOf(std::shared_ptr<const platform::RunningApplications> applications);

    // The engines with a usable program or, for codex and cursor, a running desktop application. An engine
    // whose explicit choice fails is left out. Main context.
    std::set<AgentEngine> availability() const;
    // The engine's program: the explicit choice, else the first known place that passes `fileExists`;
    // nothing when the choice fails or no place passes.
    std::optional<std::filesystem::path> executable(AgentEngine engine) const;

    const std::filesystem::path& homeDirectory() const { return homeDirectory_; }

private:
    struct Choice {
        bool failed = false;
        std::optional<std::filesystem::path> path;
    };

    Choice explicitChoice(AgentEngine engine) const;
    std::optional<std::filesystem::path> search(AgentEngine engine) const;
    std::vector<std::filesystem::path> knownPaths(AgentEngine engine) const;
    std::vector<std::filesystem::path> qvtNpmPaths() const;

    std::filesystem::path homeDirectory_;
    FileExists fileExists_;
    DirectoryContents directoryContents_;
    RunningBundleIdentifiers runningBundleIdentifiers_;
    AgentProgramRoots roots_;
    platform::EnvironmentLookup environment_;
};

}  // namespace lumorra::mackit
