/*
 * Drives one launchd job through the two injected launchctl functions and handles the files around
 * it. `plistPath` is the base of the file side: `bootstrap` loads from it, and `parkedPlistPath`
 * adds a suffix to it, so both files share a folder and a rename moves between them. Reading steps
 * turn failures into "no" or "none", while `moveKept` throws, because a job file that did not move
 * must not go unnoticed.
 */
#include "BridgeJobControl.h"

#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"
#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include <system_error>

namespace lumorra::mackit {

std::string BridgeJobControl::target() const { return "gui/" + std::to_string(uid) + "/" + label; }

std::filesystem::path BridgeJobControl::plistPath() const { return DesktopBridgeJobs::plist(label, homeDirectory); }

std::filesystem::path BridgeJobControl::parkedPlistPath() const {
    return plistPath().string() + ".lumorra-signed-out";
}

void BridgeJobControl::bootoutIgnoringFailure() const {
    try {
        bootout();
    } catch (...) {
        // Best effort: the job may not be loaded at all.
    }
}

// `launchctl` must be set: calling an empty std::function throws std::bad_function_call, which
// `bootoutIgnoringFailure` would swallow.
std::int32_t BridgeJobControl::bootout() const { return launchctl({"bootout", target()}); }

std::int32_t BridgeJobControl::bootstrap() const {
    // The domain stands here without the label, unlike in `target`: launchd takes the label from
    // the job file, which must therefore exist before this call.
    return launchctl({"bootstrap", "gui/" + std::to_string(uid), plistPath().string()});
}

std::optional<std::string> BridgeJobControl::printedJob() const {
    // Without a print function the answer is the same as for a job that is not loaded.
    if (!launchctlPrint) return std::nullopt;
    try {
        return launchctlPrint(label);
    } catch (...) {
        // A print that fails is no print: the job is not known to be loaded.
        return std::nullopt;
    }
}

bool BridgeJobControl::isInstallable(const std::optional<std::string>& executable) {
    return executable && ComputerHarnessLaunchAgent::executableIsInstallable(*executable);
}

bool BridgeJobControl::markerNames(const std::filesystem::path& path, std::string_view accountIdentifier) {
    std::optional<std::vector<std::uint8_t>> data;
    try {
        data = BridgeCredentialFileIO::readRegularFile(path);
    } catch (...) {
        // Unreadable: the marker names no one.
        return false;
    }
    if (!data) return false;
    const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    if (!core::isValidUtf8(text)) return false;
    // Trimmed, so a line break at the end of the marker does not spoil the match. The UTF-8 check
    // comes first because the trim goes by code points.
    return ComputerIdentityProvenance::sameAccount(core::trimmedWhiteSpaceByCodePoint(text), accountIdentifier);
}

void BridgeJobControl::removeQuietly(const std::filesystem::path& path, core::FileSystem& fs) {
    // Flushed with its folder: a marker or job file back after a power loss would undo the step.
    core::removeDurably(fs, path);
}

void BridgeJobControl::moveKept(const std::filesystem::path& from, const std::filesystem::path& to,
                                core::FileSystem& fs) {
    // A failure comes back as a negated error number: -2 becomes code 2, "no such file". `replace`
    // lets the move overwrite a file already at `to`.
    if (const int moved = core::renameDurably(fs, from, to, core::RenameMode::replace); moved < 0)
        throw std::filesystem::filesystem_error("cannot move", from, to,
                                                std::error_code(-moved, std::generic_category()));
}

bool BridgeJobControl::isPresent(const std::filesystem::path& path) {
    std::error_code error;
    // `symlink_status` looks at the link itself, not its goal. A path that cannot be looked at
    // counts as absent.
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

}  // namespace lumorra::mackit
