#pragma once

#include "LumorraMacKit/execagent/ExecAgentFiles.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::mackit {

// A resolved Node runtime of a bridge: real paths only, each inside the folder it must belong to.
struct BridgeRuntimeLaunch {
    // The real node program: argument 0 and the image that runs.
    std::filesystem::path node;
    std::filesystem::path entry;
    // Put in front of PATH (the per-engine bridges: the real runtime folder's "bin").
    std::optional<std::filesystem::path> pathPrefix;
    // The real runtime folder (versioned and contained runtimes; none for the per-engine bridges).
    std::optional<std::filesystem::path> versionDirectory;

    bool operator==(const BridgeRuntimeLaunch&) const = default;

    // The version that <root>/current ("versions/<one plain name>") names, contained in <root>/versions.
    static std::optional<BridgeRuntimeLaunch> versioned(const std::filesystem::path& root, const std::string& entryRelative,
                                                        const ExecAgentFiles& files = ExecAgentFiles::live());
    // node = <runtime>/bin/node and the entry, both present, all three real paths inside: the folder in
    // `containment`, the files in the folder.
    static std::optional<BridgeRuntimeLaunch> contained(const std::string& runtimeRoot, const std::string& containment,
                                                        const std::string& entryRelative, const ExecAgentFiles& files);
};

}  // namespace lumorra::mackit
