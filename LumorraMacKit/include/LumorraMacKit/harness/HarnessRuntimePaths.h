#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::mackit {

// Where the files of one installed computer runtime version lie, as absolute path texts; nothing is
// resolved or checked when the record is made.
struct HarnessRuntimePaths {
    std::string versionDirectory;  // <v>
    std::string node;              // <v>/bin/node
    std::string cli;               // <v>/computer-harness/dist/cli.js
    std::string qvtBin;            // <v>/computer-harness/qvt/lib/bin.js
    std::string runtimeBin;        // <v>/bin
    std::string harnessPackage;    // <v>/computer-harness
    std::string harnessRoot;       // <root>
    std::string tui;               // <v>/computer-harness/dist/lumorra.js
    std::string browserHost;       // <v>/computer-harness/dist/browser-host/lumorra-browser-host.js

    bool operator==(const HarnessRuntimePaths&) const = default;

    // The record of the version folder `versionDirectory` under the harness root (trailing "/" of either
    // folder dropped, as a folder's path is written).
    HarnessRuntimePaths(const std::filesystem::path& versionDirectory, const std::filesystem::path& harnessRoot);

    // The version folder <root>/runtime/versions/<name> that the "active" link's text "versions/<name>"
    // names; none without a text, for another form, or a name that is empty, "." or ".." or holds "/". The
    // text is never followed as a path of its own.
    static std::optional<std::filesystem::path> activeVersionDirectory(const std::filesystem::path& harnessRoot,
                                                                      const std::optional<std::string>& linkTarget);
};

}  // namespace lumorra::mackit
