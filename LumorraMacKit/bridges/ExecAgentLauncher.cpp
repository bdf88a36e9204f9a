/*
 * Works out how to start the bridge runtime bundled with the app: a node binary and a script below
 * the bundle's Resources folder. The launch is given out when the app's path has the bundle
 * layout, both files pass the caller's checks, and both really lie inside the runtime folder.
 */
#include "LumorraMacKit/bridges/ExecAgentLauncher.h"

#include "LumorraMacKit/bridges/AgentBridgeRuntimeProbe.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

// The file's real path lies inside the real root.
bool resolvesInside(const fs::path& file, const fs::path& root) {
    std::error_code error;
    const fs::path realFile = fs::canonical(file, error);
    if (error) return false;
    const fs::path realRoot = fs::canonical(root, error);
    if (error) return false;
    // Compares path components, not characters: for root /a/b, the file /a/b/c is inside, while
    // /a/bc/d and /a/b itself are not.
    const auto [rootEnd, fileAt] = std::mismatch(realRoot.begin(), realRoot.end(), realFile.begin(), realFile.end());
    return rootEnd == realRoot.end() && fileAt != realFile.end();
}

}  // namespace

std::optional<fs::path> ExecAgentLauncher::currentExecutablePath() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer is
    // treated as a cut path.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

ExecAgentLauncher::FileCheck ExecAgentLauncher::defaultRunnable() { return AgentBridgeRuntimeProbe::isRunnableFile; }

ExecAgentLauncher::FileCheck ExecAgentLauncher::defaultRegularFile() {
    return [](const fs::path& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    };
}

std::optional<BridgeRuntimeLaunch> ExecAgentLauncher::bridgeRuntime(const BridgeExecAgent&, const fs::path&,
                                                                    const std::optional<fs::path>& appExecutable,
                                                                    const FileCheck& runnable,
                                                                    const FileCheck& regularFile) {
    if (!appExecutable || !appExecutable->is_absolute()) return std::nullopt;
    // Two levels up: /X.app/Contents/MacOS/app gives /X.app/Contents.
    const fs::path contents = appExecutable->parent_path().parent_path();
    if (contents.filename() != "Contents") return std::nullopt;
    const fs::path root = contents / "Resources/AgentBridgeRuntime";
    BridgeRuntimeLaunch launch{root / "bin/node", root / "cc-bridge/dist/cli.js"};
    if (!runnable(launch.node) || !regularFile(launch.entry)) return std::nullopt;
    // The checks above may follow links, so a link in the runtime folder that leads out of it is
    // refused here.
    if (!resolvesInside(launch.node, root) || !resolvesInside(launch.entry, root)) return std::nullopt;
    return launch;
}

}  // namespace lumorra::mackit
