#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/files/HostFileTransferActivityCoordinator.h"
#include "LumorraRemoteMac/files/HostFileTransferAuditLog.h"
#include "LumorraRemoteProtocol/files/RemoteFileTaskEnd.h"
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostAuditEvent.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferDiagnostic.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferEngine.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {
class MainBundle;
class UserDefaults;
class Workspace;
}  // namespace lumorra::platform

namespace lumorra::host {

// What the assembly runs on and talks to. Left empty: the system's workspace, the process-wide trace log,
// the standard user-defaults domain and the running program's bundle.
struct HostFileTransferEnvironment {
    protocol::RemoteFileTransferEngine::Context engine;  // also the coordinator's executor and clock
    core::asio::any_io_executor main;                    // the reveal action runs here
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<HostDiagLog> diag;
    std::shared_ptr<platform::UserDefaults> standardDefaults;
    std::shared_ptr<const platform::MainBundle> bundle;
};

// Everything the host's file task engine is built from, in the order it is made.
struct HostFileTransferTaskEngineParts {
    std::filesystem::path receiveDirectory;  // the folder at the start, kept by the legacy engine
    std::shared_ptr<HostFileTransferAuditLog> auditLog;
    std::function<std::filesystem::path()> receiveDirectoryProvider;  // the current folder, read at each call
    std::shared_ptr<HostFileTransferActivityCoordinator> coordinator;
    std::shared_ptr<protocol::RemoteLocalFileSystem> fileSystem;
    std::filesystem::path staging;
    std::shared_ptr<protocol::RemoteFileTransferEngine> legacy;
    std::function<void(const protocol::RemoteFileTaskEnd&)> onTaskEnd;
    std::function<void(const protocol::RemoteFileHostAuditEvent&)> onHostAudit;
    std::shared_ptr<protocol::RemoteFileTaskEngine> engine;  // built from all of the above, last
};

// The host's file-transfer assembly: where its files live and how its engines are wired. None of the
// location functions touches the disk; the engines and the log create their folders when they first write.
struct HostFileTransfer {
    static constexpr core::Duration acceptTimeout = std::chrono::seconds(90);
    static constexpr core::Duration verifyTimeout = std::chrono::seconds(60);
    static constexpr core::Duration fetchTimeout = std::chrono::seconds(120);
    static constexpr core::Duration listTimeout = std::chrono::seconds(60);
    static constexpr double pendingThreshold = 2.0;

    // <home>/Downloads/Lumorra.
    static std::filesystem::path destination(const std::filesystem::path& home);
    // <home>/Downloads/Lumorra/.lumorra-partial, whatever receive folder the user chose.
    static std::filesystem::path partials(const std::filesystem::path& home);
    // <home>/Library/Application Support/Lumorra/FileTransfer/receiving.
    static std::filesystem::path taskPartials(const std::filesystem::path& home);
    // <home>/Library/Application Support/Lumorra/FileTransfer/host-audit.jsonl.
    static std::filesystem::path auditLogURL(const std::filesystem::path& home);

    // The trace lines of the assembly.
    static std::string traceLine(const protocol::RemoteFileTransferDiagnostic& diagnostic);
    static std::string traceLine(const protocol::RemoteFileTaskEnd& end);
    static std::string traceLine(const protocol::RemoteFileHostAuditEvent& event);

    // The host's version-1 engine: the user's standard folders to serve, received files saved into
    // `receiveDirectory` (the default destination when none), a reveal shown by the workspace from the
    // main context, one trace line per diagnostic.
    static std::shared_ptr<protocol::RemoteFileTransferEngine> makeEngine(
        const HostFileTransferEnvironment& environment, const std::filesystem::path& home,
        const std::optional<std::filesystem::path>& receiveDirectory);

    // Everything the host's file task engine needs for one session. `defaults` gives the folder at the
    // start; the provider always reads the standard domain. A new audit log is made unless one is given.
    static HostFileTransferTaskEngineParts makeTaskEngine(const HostFileTransferEnvironment& environment,
                                                          const platform::PlatformPaths& paths,
                                                          const platform::UserDefaults& defaults,
                                                          std::shared_ptr<HostFileTransferAuditLog> auditLog,
                                                          core::Duration autonomousNotificationDelay,
                                                          HostFileTransferActivityCoordinator::OnTaskFinished onTaskFinished);
};

}  // namespace lumorra::host
