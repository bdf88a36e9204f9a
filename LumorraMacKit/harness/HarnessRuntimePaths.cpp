/*
 * Derives the file paths inside one runtime version folder by joining text, without touching the
 * disk, and turns the text of the active link into such a folder.
 */
#include "LumorraMacKit/harness/HarnessRuntimePaths.h"

namespace lumorra::mackit {

namespace {

// A folder's path as a file URL's path gives it: no trailing "/" (the root stays "/").
std::string folderText(const std::filesystem::path& folder) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

HarnessRuntimePaths::HarnessRuntimePaths(const std::filesystem::path& versionDirectoryIn,
                                         const std::filesystem::path& harnessRootIn) {
    // Trailing slashes are removed first, so "/v/1/" gives "/v/1/bin/node" and not a double slash.
    const std::string v = folderText(versionDirectoryIn);
    versionDirectory = v;
    node = v + "/bin/node";
    cli = v + "/computer-harness/dist/cli.js";
    qvtBin = v + "/computer-harness/qvt/lib/bin.js";
    runtimeBin = v + "/bin";
    harnessPackage = v + "/computer-harness";
    harnessRoot = folderText(harnessRootIn);
    tui = v + "/computer-harness/dist/lumorra.js";
    browserHost = v + "/computer-harness/dist/browser-host/lumorra-browser-host.js";
}

// Takes the link's text from the caller and does not test whether the folder exists.
std::optional<std::filesystem::path> HarnessRuntimePaths::activeVersionDirectory(
    const std::filesystem::path& harnessRoot, const std::optional<std::string>& linkTarget) {
    constexpr std::string_view prefix = "versions/";
    if (!linkTarget || !std::string_view(*linkTarget).starts_with(prefix)) return std::nullopt;
    const std::string name = linkTarget->substr(prefix.size());
    // The name must be a single path component, or the result could lie outside versions:
    // "versions/a1" is accepted, while "versions/.." and "versions/a/b" give nothing.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    return harnessRoot / "runtime" / "versions" / name;
}

}  // namespace lumorra::mackit
