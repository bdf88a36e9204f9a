/*
 * Builds the host's file transfer. makeEngine sets up a transfer engine, and makeTaskEngine puts
 * one inside a task engine and returns it with its file system, audit log, coordinator and
 * callbacks. Later parts take earlier ones, so the order of construction matters. Events leave the
 * task engine through two callbacks for the logs and the coordinator, and an exception in one of
 * these receivers does not reach the engine.
 */
#include "LumorraRemoteMac/files/HostFileTransfer.h"

#include "LumorraPlatform/app/SystemMainBundle.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraPlatform/desktop/SystemWorkspace.h"
#include "LumorraRemoteMac/control/HostDiag.h"
#include "LumorraRemoteMac/files/HostFileReceiveDirectory.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferDirection.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace lumorra::host {

namespace fs = std::filesystem;

namespace {

fs::path fileTransferSupport(const fs::path& home) {
    return home / "Library" / "Application Support" / "Lumorra" / "FileTransfer";
}

std::shared_ptr<HostDiagLog> diagOf(const HostFileTransferEnvironment& environment) {
    if (environment.diag) return environment.diag;
    return HostDiag::shared();
}

std::shared_ptr<const platform::MainBundle> bundleOf(const HostFileTransferEnvironment& environment) {
    if (environment.bundle) return environment.bundle;
    return std::make_shared<const platform::SystemMainBundle>();
}

// Trace lines and the handlers' other calls never reach the engine as errors.
template <typename Call>
void quietly(Call&& call) noexcept {
    // An exception leaving a noexcept function ends the process, so the empty catch is what lets a
    // failed log line pass.
    try {
        call();
    } catch (...) {
    }
}

}  // namespace

// Spells the same path as HostFileReceiveDirectory::defaultDirectory, so the two have to change
// together.
fs::path HostFileTransfer::destination(const fs::path& home) { return home / "Downloads" / "Lumorra"; }

// Lies under the default folder even when files are received into another one; the task engine
// stages in taskPartials instead.
fs::path HostFileTransfer::partials(const fs::path& home) { return destination(home) / ".lumorra-partial"; }

fs::path HostFileTransfer::taskPartials(const fs::path& home) { return fileTransferSupport(home) / "receiving"; }

fs::path HostFileTransfer::auditLogURL(const fs::path& home) { return fileTransferSupport(home) / "host-audit.jsonl"; }

std::string HostFileTransfer::traceLine(const protocol::RemoteFileTransferDiagnostic& diagnostic) {
    return "file transfer direction=" + std::string(protocol::toRawValue(diagnostic.direction)) +
           " outcome=" + diagnostic.outcome + " bytes=" + std::to_string(diagnostic.bytes) +
           " resumedFrom=" + std::to_string(diagnostic.resumedFromBytes) +
           " durationMs=" + std::to_string(diagnostic.durationMs);
}

std::string HostFileTransfer::traceLine(const protocol::RemoteFileTaskEnd& end) {
    return "file task end direction=" + std::string(protocol::toWireText(end.direction)) +
           " ok=" + std::to_string(end.ok) + " failed=" + std::to_string(end.failed);
}

std::string HostFileTransfer::traceLine(const protocol::RemoteFileHostAuditEvent& event) {
    // An absent byte count is logged as 0 and an absent reason as none, so the trace does not tell
    // a missing count from a true zero.
    return "file host audit action=" + std::string(protocol::toWireText(event.action)) +
           " outcome=" + std::string(protocol::toWireText(event.outcome)) +
           " bytes=" + std::to_string(event.byteCount.value_or(0)) + " reason=" + event.reason.value_or("none");
}

std::shared_ptr<protocol::RemoteFileTransferEngine> HostFileTransfer::makeEngine(
    const HostFileTransferEnvironment& environment, const fs::path& home,
    const std::optional<fs::path>& receiveDirectory) {
    std::shared_ptr<platform::Workspace> workspace = environment.workspace;
    if (!workspace) workspace = platform::SystemWorkspace::shared();
    auto reveal = [main = environment.main, workspace](const fs::path& item) {
        // Posted to the main executor, so the engine does not wait for the reveal. The copied
        // pointer and path stay valid until it runs.
        boost::asio::post(main, [workspace, item] { workspace->revealItem(item); });
    };
    auto browser = std::make_shared<const protocol::RemoteFileSystemBrowser>(
        protocol::RemoteFileSystemBrowser::userFolders(home));
    protocol::RemoteFileTransferStorage storage{
        receiveDirectory.value_or(destination(home)), partials(home),
        [](const fs::path& folder) { return protocol::RemoteFileTransferStorage::volumeAvailableCapacity(folder); },
        // Downloads itself may be a link the user made; the folders below it are the engine's.
        destination(home).parent_path()};
    // The log is captured by shared pointer, so the callback does not depend on environment
    // outliving this call.
    auto onDiagnostic = [diag = diagOf(environment)](const protocol::RemoteFileTransferDiagnostic& diagnostic) {
        quietly([&] { diag->log(traceLine(diagnostic)); });
    };
    return protocol::RemoteFileTransferEngine::create(
        environment.engine, protocol::RemoteFileTransferRole::host(std::move(browser), std::move(reveal)),
        std::move(storage), acceptTimeout, verifyTimeout, fetchTimeout, listTimeout, std::move(onDiagnostic));
}

HostFileTransferTaskEngineParts HostFileTransfer::makeTaskEngine(
    const HostFileTransferEnvironment& environment, const platform::PlatformPaths& paths,
    const platform::UserDefaults& defaults, std::shared_ptr<HostFileTransferAuditLog> auditLog,
    core::Duration autonomousNotificationDelay, HostFileTransferActivityCoordinator::OnTaskFinished onTaskFinished) {
    const fs::path& home = paths.home();
    const auto bundle = bundleOf(environment);
    HostFileTransferTaskEngineParts parts;

    // A snapshot from the given defaults, used below only for parts.legacy.
    parts.receiveDirectory = HostFileReceiveDirectory::current(defaults, paths, bundle->bundlePath());

    parts.auditLog = auditLog ? std::move(auditLog)
                              : std::make_shared<HostFileTransferAuditLog>(
                                    auditLogURL(home), HostFileTransferAuditLog::defaultRetentionDays,
                                    HostFileTransferAuditLog::defaultMaxBytes, HostFileTransferAuditLog::wallClockMs,
                                    home);

    // Always the standard domain, whatever domain gave the starting folder.
    std::shared_ptr<const platform::UserDefaults> standard = environment.standardDefaults;
    if (!standard) standard = platform::SystemUserDefaults::standard();
    // Reads the defaults on each call, so a folder chosen later is picked up without rebuilding
    // anything. paths is copied, since the caller's object may be gone by then.
    parts.receiveDirectoryProvider = [standard, paths, bundle] {
        return HostFileReceiveDirectory::current(*standard, paths, bundle->bundlePath());
    };

    // Has to exist before the callbacks below copy the pointer; a copy taken earlier would be
    // null.
    parts.coordinator = HostFileTransferActivityCoordinator::make(
        environment.engine.pool, environment.engine.clock, autonomousNotificationDelay,
        parts.receiveDirectoryProvider, std::move(onTaskFinished));

    protocol::RemoteLocalFileSystem::Services services;
    services.ownBundle = [bundle] { return bundle->bundlePath(); };
    // Only the address is stored, so the clock must outlive the file system.
    services.clock = &environment.engine.clock;
    parts.fileSystem = std::make_shared<protocol::RemoteLocalFileSystem>(
        paths, parts.receiveDirectoryProvider, [] { return protocol::RemoteLocalFileSystem::mountedVolumes(); },
        [] { return protocol::RemoteLocalFileSystem::systemRootVolumeName(); }, pendingThreshold, std::move(services));

    parts.staging = taskPartials(home);

    // Gets the folder as it is now; a later change of the setting reaches the provider but not
    // this engine.
    parts.legacy = makeEngine(environment, home, parts.receiveDirectory);

    const auto diag = diagOf(environment);
    // Each receiver has its own guard, so a failed trace line still lets the coordinator hear of
    // the end.
    parts.onTaskEnd = [diag, coordinator = parts.coordinator](const protocol::RemoteFileTaskEnd& end) {
        quietly([&] { diag->log(traceLine(end)); });
        quietly([&] { coordinator->handleControllerTaskEnd(end); });
    };
    parts.onHostAudit = [diag, log = parts.auditLog,
                         coordinator = parts.coordinator](const protocol::RemoteFileHostAuditEvent& event) {
        // The audit record is written first, and a failure there does not hold up the trace line
        // or the coordinator.
        quietly([&] { log->record(event); });
        quietly([&] { diag->log(traceLine(event)); });
        quietly([&] { coordinator->handleHostAudit(event); });
    };

    // Built last, because it takes the file system, the staging path, the legacy engine and both
    // callbacks. The callbacks are not moved in, so parts still hands usable ones to the caller.
    parts.engine = protocol::RemoteFileTaskEngine::create(
        {environment.engine.pool, environment.engine.blocking, environment.engine.clock},
        protocol::RemoteFileTaskRole::host, protocol::RemoteFileTransferProtocolVersion::v2, parts.fileSystem,
        parts.staging, std::make_shared<protocol::SystemRemoteFileTaskLegacyEngine>(parts.legacy),
        protocol::RemoteFileTaskEngineConfiguration(), parts.onTaskEnd, parts.onHostAudit);
    return parts;
}

}  // namespace lumorra::host
