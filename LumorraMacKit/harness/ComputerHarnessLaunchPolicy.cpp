#include "LumorraMacKit/harness/ComputerHarnessLaunchPolicy.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Hex.h"

#include <array>
#include <string_view>
#include <system_error>

namespace lumorra::mackit {

namespace fs = std::filesystem;

std::optional<std::string> ComputerHarnessLaunchPolicy::releaseID(const std::optional<fs::path>& runtime) {
    if (!runtime) return std::nullopt;
    try {
        const auto bytes = core::readRegularFile(*runtime / "manifest.json", maximumManifestBytes);
        if (!bytes || bytes->empty()) return std::nullopt;
        return core::hexEncode(core::Sha256::hash(*bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool ComputerHarnessLaunchPolicy::hasConfiguredRuntime(const fs::path& homeDirectory) {
    static constexpr std::array<std::string_view, 3> markers{"config.json", "control.sock", "runtime/active"};
    const fs::path folder = homeDirectory / ".lumorra" / "computer-harness";
    for (std::string_view marker : markers) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(folder / marker, ec))) return true;
    }
    return false;
}

}  // namespace lumorra::mackit
