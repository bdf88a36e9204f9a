/*
 * Manages the launchd job that runs the Grok bridge, in one of two forms: a shell wrapper started
 * by /bin/sh, or the app's own executable started with --exec-agent. Installing, restarting and
 * the legacy check move a wrapper job to the second form when an executable is configured. Signing
 * out parks the job file and leaves a marker naming the account, and resuming for that account
 * reverses it. The job file, the wrapper, the credential store and launchd's loaded job are
 * separate states, so the order of steps decides what an interruption leaves behind.
 */
#include "LumorraMacKit/bridges/GrokBridgeLaunchAgent.h"

#include "BridgeJobControl.h"

#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/jobs/BridgeLauncherDetection.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"
#include "LumorraPlatform/system/SyslogSystemLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <span>
#include <set>
#include <vector>

namespace lumorra::mackit {

namespace {

// Guards the flag below, which is shared by all instances in the process.
std::mutex transientSkipLock;
bool transientSkipLogged = false;

using Job = BridgeJobControl;

BridgeJobControl jobOf(const GrokBridgeLaunchAgent::Record& record) {
    return {std::string(GrokBridgeLaunchAgent::label), record.homeDirectory, record.uid, record.launchctl,
            record.launchctlPrint};
}

// Takes a positive errno value. The file calls here return negative ones, which is why callers
// negate their result.
std::filesystem::filesystem_error fileError(const char* what, const std::filesystem::path& path, int error) {
    return std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Through a fresh temporary sibling renamed over the target and its folder flushed; a link planted at the
// temporary's name is never followed.
void writeAtomically(core::FileSystem& files, const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
    // Clears a temporary left by an interrupted write; otherwise O_EXCL would make the open fail
    // with EEXIST.
    files.unlink(temporary);
    const int fd = files.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw fileError("cannot create", temporary, -fd);
    int result = core::writeAll(files, fd, core::asBytes(text));
    // Flushed before the rename, so that after a crash the target's name does not lead to
    // half-written content.
    if (result == 0) result = files.fsync(fd);
    // The descriptor is closed even after a failed write, and a close error counts just when
    // nothing failed earlier.
    if (const int closed = files.close(fd); result == 0) result = closed;
    if (result < 0) {
        files.unlink(temporary);
        throw fileError("cannot write", temporary, -result);
    }
    if (const int renamed = files.rename(temporary, path, core::RenameMode::replace); renamed < 0) {
        files.unlink(temporary);
        throw fileError("cannot replace", path, -renamed);
    }
    // If this flush fails, the new content is already in place under the target's name although an
    // exception is thrown.
    if (const int synced = core::syncFolder(files, path.parent_path()); synced < 0)
        throw fileError("cannot flush the folder of", path, -synced);
}

void makeFolders(core::FileSystem& files, const std::filesystem::path& folder) {
    if (const int made = core::makeFoldersDurably(files, folder, 0777); made < 0)
        throw fileError("cannot create", folder, -made);
}

}  // namespace

// The log and the file system get defaults, but the credentials do not; later methods dereference
// them, so the record must bring them.
GrokBridgeLaunchAgent::GrokBridgeLaunchAgent(Record record) : record_(std::move(record)) {
    if (!record_.log) record_.log = platform::SyslogSystemLog::shared();
    if (!record_.files) record_.files = &core::FileSystem::system();
}

std::string GrokBridgeLaunchAgent::target() const { return jobOf(record_).target(); }

std::filesystem::path GrokBridgeLaunchAgent::plistPath() const { return jobOf(record_).plistPath(); }

std::filesystem::path GrokBridgeLaunchAgent::parkedPlistPath() const { return jobOf(record_).parkedPlistPath(); }

std::filesystem::path GrokBridgeLaunchAgent::wrapperPath() const {
    return record_.homeDirectory / ".lumorra" / "bin" / "grok-bridge";
}

// Written by suspend with the account's identifier and compared by resume. While it exists, the
// job counts as stopped by a sign-out of that account.
std::filesystem::path GrokBridgeLaunchAgent::signedOutMarkerPath() const {
    return record_.homeDirectory / ".lumorra" / "grok-signed-out";
}

std::filesystem::path GrokBridgeLaunchAgent::configPath() const {
    return record_.homeDirectory / BridgeCredentialEngine::grok().configRelativePath;
}

std::filesystem::path GrokBridgeLaunchAgent::standardOutPath() const {
    return record_.homeDirectory / ".lumorra" / "grok-bridge.log";
}

std::filesystem::path GrokBridgeLaunchAgent::standardErrorPath() const {
    return record_.homeDirectory / ".lumorra" / "grok-bridge.err.log";
}

// Builds the job file's text. Arguments and log paths are escaped, because an ampersand or angle
// bracket in a folder name would otherwise break the XML.
std::string GrokBridgeLaunchAgent::plistBody(const std::vector<std::string>& arguments,
                                             std::string_view standardOutPath, std::string_view standardErrorPath) {
    std::string programArguments;
    for (const std::string& argument : arguments) programArguments += "<string>" + core::xmlEscaped(argument) + "</string>";
    // RunAtLoad starts the job as soon as it is bootstrapped. KeepAlive with SuccessfulExit false
    // has launchd start it again after a failed exit but not after status 0, and the throttle
    // keeps starts at least 10 seconds apart.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "  <key>Label</key><string>" + std::string(label) + "</string>\n"
           "  <key>ProgramArguments</key><array>" + programArguments + "</array>\n"
           "  <key>RunAtLoad</key><true/>\n"
           "  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n"
           "  <key>ThrottleInterval</key><integer>10</integer>\n"
           "  <key>StandardOutPath</key><string>" + core::xmlEscaped(standardOutPath) + "</string>\n"
           "  <key>StandardErrorPath</key><string>" + core::xmlEscaped(standardErrorPath) + "</string>\n"
           "</dict>\n"
           "</plist>";
}

// Lets relaunchIfLegacy log its skip message once more.
void GrokBridgeLaunchAgent::resetTransientSkipLogged() {
    const std::scoped_lock hold(transientSkipLock);
    transientSkipLogged = false;
}

void GrokBridgeLaunchAgent::bootout() const { jobOf(record_).bootoutIgnoringFailure(); }

std::int32_t GrokBridgeLaunchAgent::bootstrap() const { return jobOf(record_).bootstrap(); }

std::optional<std::string> GrokBridgeLaunchAgent::printedJob() const { return jobOf(record_).printedJob(); }

void GrokBridgeLaunchAgent::writeWrapper(const std::string& script) const {
    const std::filesystem::path path = wrapperPath();
    makeFolders(*record_.files, path.parent_path());
    writeAtomically(*record_.files, path, script);
    // The temporary was created with mode 0644 at most, so the execute bits have to be added after
    // the rename.
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

void GrokBridgeLaunchAgent::writePlist(const std::vector<std::string>& arguments) const {
    const std::filesystem::path path = plistPath();
    makeFolders(*record_.files, path.parent_path());
    writeAtomically(*record_.files, path,
                    plistBody(arguments, standardOutPath().string(), standardErrorPath().string()));
}

// Sets the job up afresh. The marker and the parked job file go first, so that a later resume
// cannot bring back the state of an earlier sign-out.
void GrokBridgeLaunchAgent::install() {
    Job::removeQuietly(signedOutMarkerPath(), *record_.files);
    Job::removeQuietly(parkedPlistPath(), *record_.files);
    if (record_.execAgentExecutable) {
        relaunchInExecAgentForm(false, std::nullopt);
        return;
    }
    // The wrapper is written before the job file that names it, and both before launchd is asked
    // to load the job.
    writeWrapper(GrokBridgeWrapper::script(record_.bundledRuntime));
    // wrapperOwnership recognises the wrapper form by exactly these two arguments, so both places
    // must change together.
    writePlist({"/bin/sh", wrapperPath().string()});
    // launchd keeps the definition it has loaded, so the old job has to go before the new file can
    // take effect.
    bootout();
    try {
        bootstrap();
    } catch (...) {
        // The job file is in place; launchd loads it at the next login.
    }
}

// Switches the job to the app's executable. Steps that lose something, stripping the file tokens
// and removing the wrapper, come last and wait until launchd shows the new job. A throw before
// that point leaves the wrapper in place.
void GrokBridgeLaunchAgent::relaunchInExecAgentForm(bool importFromFile,
                                                    const std::optional<GrokEgressProxySetting>& egress) {
    // Checked before anything is changed, so a refused executable leaves the present job running.
    if (!Job::isInstallable(record_.execAgentExecutable)) throw Failure(Failure::Case::executableNotInstallable);
    const std::string executable = *record_.execAgentExecutable;
    const BridgeCredentialEngine grok = BridgeCredentialEngine::grok();
    record_.credentials->prepareRelaunch(grok, importFromFile);
    // The setting was read from the wrapper, which is removed below, so it must be stored in the
    // configuration first.
    if (egress) GrokEgressProxy::persist(*egress, configPath());
    // loadedExecAgentNamesAnotherApp expects this form of three arguments in this order.
    writePlist({executable, "--exec-agent", std::string(execAgentName)});
    if (record_.ensureE2EStorageKey) record_.ensureE2EStorageKey();
    bootout();
    // What was detected earlier describes the job that was just booted out.
    BridgeLauncherDetection::invalidate(std::string(label));
    const std::int32_t status = bootstrap();
    if (status != 0) throw Failure::bootstrapFailed(status);
    // Status 0 from bootstrap is not taken as proof. Unless the printed job shows the exec agent,
    // the file tokens and the wrapper are kept.
    if (!BridgeLauncherDetection::runsExecAgent(BridgeExecAgent::grok(), printedJob())) return;
    BridgeLauncherDetection::invalidate(std::string(label));
    record_.credentials->stripFileTokens(grok);
    // A missing wrapper is fine, since a job that never had the wrapper form has none to remove.
    if (const int removed = core::removeDurably(*record_.files, wrapperPath()); removed < 0 && removed != -ENOENT)
        throw fileError("cannot remove", wrapperPath(), -removed);
}

// Stops the job before the credential is taken away, so the bridge is not left working with one
// that is being cleared.
void GrokBridgeLaunchAgent::disconnect() {
    bootout();
    record_.credentials->restore(std::nullopt, BridgeCredentialEngine::grok());
    record_.credentials->stripFileTokens(BridgeCredentialEngine::grok());
    BridgeLauncherDetection::invalidate(std::string(label));
}

// Stops the job for a sign-out, provided it belongs to this account. Returns false and changes
// nothing when there is no job file, or when the owner is unknown or another account.
bool GrokBridgeLaunchAgent::suspend(const std::string& accountIdentifier) {
    if (!Job::isPresent(plistPath())) return false;
    const std::optional<std::string> owner = ownerAccount();
    if (!owner || !ComputerIdentityProvenance::sameAccount(*owner, accountIdentifier)) return false;
    const std::string marker = accountIdentifier + "\n";
    // Written before the job is stopped and moved. If the process ends in between, resume still
    // finds the marker and copes with a job file that was not moved yet.
    BridgeCredentialFileIO::writePrivate(
        std::span(reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size()), signedOutMarkerPath(), false);
    bootout();
    BridgeLauncherDetection::invalidate(std::string(label));
    Job::removeQuietly(parkedPlistPath(), *record_.files);
    // With the file gone from its usual place, launchd does not load the job at the next login.
    Job::moveKept(plistPath(), parkedPlistPath(), *record_.files);
    return true;
}

// Undoes suspend when the marker names this account; otherwise returns false and touches nothing.
bool GrokBridgeLaunchAgent::resume(const std::string& accountIdentifier) {
    if (!Job::markerNames(signedOutMarkerPath(), accountIdentifier)) return false;
    // A job file already in place wins over the parked one. That happens when suspend stopped
    // before its move, or when an earlier resume moved the file and then failed to bootstrap.
    if (Job::isPresent(parkedPlistPath()) && !Job::isPresent(plistPath()))
        Job::moveKept(parkedPlistPath(), plistPath(), *record_.files);
    if (!Job::isPresent(plistPath())) throw Failure(Failure::Case::plistMissing);
    const std::int32_t status = bootstrap();
    if (status != 0) throw Failure::bootstrapFailed(status);
    // Removed last: after a failed bootstrap the marker is still there, so resume can be tried
    // again.
    Job::removeQuietly(signedOutMarkerPath(), *record_.files);
    return true;
}

// Starts the job again, and with an executable configured also moves it to the exec agent form,
// whichever form it had. Throws when there is no job file.
void GrokBridgeLaunchAgent::restart() {
    if (!Job::isPresent(plistPath())) throw Failure(Failure::Case::plistMissing);
    if (record_.execAgentExecutable) {
        // Passing false lets the job file on disk answer when launchd has no such job loaded.
        const GrokWrapperOwnership ownership = wrapperOwnership(false);
        // For the app's own wrapper the credential is imported from the file and the egress
        // setting is carried over; in other cases neither is done.
        if (ownership.kind == GrokWrapperOwnership::Kind::appWrapper) relaunchInExecAgentForm(true, ownership.egress);
        else relaunchInExecAgentForm(false, std::nullopt);
        return;
    }
    bootout();
    const std::int32_t status = bootstrap();
    if (status != 0) throw Failure::bootstrapFailed(status);
}

// Relaunches a loaded job that still uses the app's wrapper, or whose exec agent names a different
// executable. Returns true after a relaunch and false when there is nothing to do or it cannot be
// done now; a relaunch that fails throws.
bool GrokBridgeLaunchAgent::relaunchIfLegacy(bool appConnected) {
    if (!record_.execAgentExecutable) return false;
    const std::string executable = *record_.execAgentExecutable;
    const GrokWrapperOwnership ownership = wrapperOwnership(true);
    const bool appWrapper = ownership.kind == GrokWrapperOwnership::Kind::appWrapper;
    if (!appWrapper && !loadedExecAgentNamesAnotherApp(executable)) return false;
    if (!Job::isInstallable(record_.execAgentExecutable)) {
        bool alreadyLogged = false;
        {
            // The flag is read and set under one lock, so of two threads arriving together just
            // one logs. The logging itself happens after the lock is released.
            const std::scoped_lock hold(transientSkipLock);
            alreadyLogged = transientSkipLogged;
            transientSkipLogged = true;
        }
        if (!alreadyLogged) record_.log->log(platform::SystemLog::Level::info, "agent-bridge", transientSkipMessage);
        return false;
    }
    if (!appConnected) {
        try {
            // readLocked expects the store's lock to be held. The lock ends with this block,
            // before the relaunch calls into the store again.
            const std::scoped_lock hold(*record_.credentials);
            if (!record_.credentials->readLocked(BridgeCredentialEngine::grok())) return false;
        } catch (...) {
            // An unreadable store holds no credential to relaunch with.
            return false;
        }
    }
    relaunchInExecAgentForm(appWrapper, appWrapper ? ownership.egress : std::nullopt);
    return true;
}

// With /New.app/x as the executable, a loaded job of /Old.app/x, --exec-agent and the agent's name
// gives true. A job that is not loaded, or has another shape, gives false.
bool GrokBridgeLaunchAgent::loadedExecAgentNamesAnotherApp(const std::string& executable) const {
    const std::optional<std::string> printed = printedJob();
    if (!printed) return false;
    const std::optional<std::vector<std::string>> arguments = LaunchdProgramArguments::loaded(*printed);
    return arguments && arguments->size() == 3 && (*arguments)[1] == "--exec-agent" &&
           (*arguments)[2] == execAgentName && (*arguments)[0] != executable;
}

// Decides whether the job runs the wrapper this app wrote. The arguments must name the wrapper
// first, and then the wrapper's text is examined. What cannot be read counts as not the app's, so
// a foreign script is not taken over by mistake.
GrokWrapperOwnership GrokBridgeLaunchAgent::wrapperOwnership(bool loadedOnly) const {
    std::optional<std::vector<std::string>> arguments;
    if (const std::optional<std::string> printed = printedJob()) {
        // What launchd has loaded takes precedence over the file, which may have changed since. If
        // the printed text yields no arguments, the file is not consulted either.
        arguments = LaunchdProgramArguments::loaded(*printed);
    } else if (loadedOnly) {
        return GrokWrapperOwnership::notAppWrapper();
    } else {
        std::optional<std::vector<std::uint8_t>> data;
        try {
            data = BridgeCredentialFileIO::readRegularFile(plistPath());
        } catch (...) {
            // Unreadable is treated as no job file, which names no wrapper.
        }
        arguments = LaunchdProgramArguments::plist(data);
    }
    // The whole list must match: an extra argument or another script path means that this is not
    // the app's wrapper.
    if (!arguments || *arguments != std::vector<std::string>{"/bin/sh", wrapperPath().string()})
        return GrokWrapperOwnership::notAppWrapper();
    std::optional<std::vector<std::uint8_t>> script;
    try {
        script = BridgeCredentialFileIO::readRegularFile(wrapperPath());
    } catch (...) {
        // Unreadable: not the app's wrapper.
        return GrokWrapperOwnership::notAppWrapper();
    }
    if (!script) return GrokWrapperOwnership::notAppWrapper();
    const std::string_view text(reinterpret_cast<const char*>(script->data()), script->size());
    if (!core::isValidUtf8(text)) return GrokWrapperOwnership::notAppWrapper();
    std::optional<std::string> legacyToken;
    try {
        // The old file's token is handed on for comparison with the script's text; without one,
        // the script is judged with no token.
        if (const auto credential = record_.credentials->legacyFileCredential(BridgeCredentialEngine::grok()))
            legacyToken = credential->token;
    } catch (...) {
        // An unreadable legacy file has no token to compare with.
    }
    return GrokBridgeWrapper::ownership(text, record_.homeDirectory, legacyToken,
                                        GrokBridgeWrapper::environmentFileReader(record_.homeDirectory));
}

std::optional<GrokBridgeLaunchAgentOperations::AppWrapper> GrokBridgeLaunchAgent::appWrapperOwnership(
    bool loadedOnly) noexcept {
    try {
        if (wrapperOwnership(loadedOnly).kind != GrokWrapperOwnership::Kind::appWrapper) return std::nullopt;
        // The owner may be empty here: a wrapper can be recognised while its account stays
        // unknown.
        return AppWrapper{ownerAccount()};
    } catch (...) {
        // An ownership that cannot be read is no app wrapper.
        return std::nullopt;
    }
}

// Names the account the bridge belongs to, taking the configuration file first and the owner of
// the stored token second. suspend relies on this to leave another account's job alone.
std::optional<std::string> GrokBridgeLaunchAgent::ownerAccount() const {
    try {
        const auto data = BridgeCredentialFileIO::readRegularFile(configPath());
        if (data) {
            // The last argument turns off parse exceptions; malformed text gives a discarded
            // value, which is no object and so falls through to the credential.
            const nlohmann::json object = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
            if (object.is_object()) {
                const auto found = object.find("accountIdentifier");
                // An empty identifier counts as absent, so the stored credential is asked instead.
                if (found != object.end() && found->is_string() && !found->get<std::string>().empty())
                    return found->get<std::string>();
            }
        }
    } catch (...) {
        // Unreadable configuration: the stored credential names the owner instead.
    }
    try {
        const std::scoped_lock hold(*record_.credentials);
        const auto credential = record_.credentials->readLocked(BridgeCredentialEngine::grok());
        if (!credential) return std::nullopt;
        return ComputerIdentityProvenance::tokenOwner(credential->token);
    } catch (...) {
        // Unreadable store: no owner is known.
        return std::nullopt;
    }
}

}  // namespace lumorra::mackit
