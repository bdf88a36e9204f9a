#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumorra::mackit {

// The computer runtime's installed versions under `<home>/.lumorra/computer-harness/runtime`: one
// folder per release id in `versions/`, the relative links `active` and `previous`, and `pointer.json`.
// A version folder only ever appears by a rename of a staging copy that passed the self-check.
class ComputerHarnessVersionStore {
public:
    // Whether the version in the folder can run; the default runs its node over the native module.
    using SelfCheck = std::function<bool(const std::filesystem::path& versionDirectory)>;

    struct Install {
        std::optional<std::string> preparedVersion;  // what the bundle provides
        std::optional<std::string> existingActive;   // what `active` named before
        bool selfCheckOK = false;
        bool operator==(const Install&) const = default;
    };
    struct Pointer {
        std::string active;
        std::optional<std::string> previousCompatible;
        bool operator==(const Pointer&) const = default;
    };

    // The entries of the bundle's runtime a version holds, in copy order.
    static constexpr const char* sliceEntries[] = {"bin",      "lib",      "computer-harness", "lumorra-origin",
                                                   "compatibility.json", "licenses", "manifest.json"};

    ComputerHarnessVersionStore(std::filesystem::path homeDirectory, core::FileSystem& files, SelfCheck selfCheck = {});

    std::filesystem::path runtimeRoot() const;

    // Copies the bundle's slice in as `versions/<SHA-256 of manifest.json>` unless that version already
    // passes its check; a broken copy that is not the active one is replaced whole. The staging copy is
    // removed on every exit. Throws file errors.
    Install installComputerHarnessRuntime(const std::optional<std::filesystem::path>& bundled);
    bool computerHarnessKoffiSelfCheck(const std::filesystem::path& versionDirectory) const;
    // Each slice entry the source has, replacing what the destination holds under its name.
    void copyComputerHarnessRuntimeSlice(const std::filesystem::path& from, const std::filesystem::path& to);
    // `active` to the version, `previous` to the one it replaces, and the pointer after them.
    void switchComputerHarnessActive(const std::string& versionID);
    // A fresh link renamed over `link`; a failed rename is AgentBridgeServiceError invalidRuntimePath
    // and leaves the old link.
    void replaceComputerHarnessLink(const std::filesystem::path& link, const std::string& destination);
    // Never fails; nothing for an absent or empty `active`.
    void persistComputerHarnessPointer(const std::optional<std::string>& active,
                                       const std::optional<std::string>& previousCompatible) noexcept;
    static std::optional<Pointer> computerHarnessPointer(const std::filesystem::path& homeDirectory);
    // The version a "versions/<id>" link names.
    static std::optional<std::string> computerHarnessLinkedVersion(const std::filesystem::path& link);
    // Removes every version but `active`, the one `previous` names and dot-named entries. Never fails.
    void pruneComputerHarnessVersions(const std::string& active) noexcept;

private:
    std::filesystem::path home_;
    core::FileSystem& files_;
    SelfCheck selfCheck_;
};

}  // namespace lumorra::mackit
