#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentPaneBindingRecord.h"

#include "LumorraPlatform/system/PlatformPaths.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace lumorra::host {

// The pane bindings that survive restarts: ~/.lumorra/remote-agent-pane-bindings.json, owner-only, since
// it names the user's agent sessions. The list is read once; later changes by other processes are not
// seen. Not shared between threads: the agent context probe is its one user.
class HostAgentPaneBindingFile {
public:
    static constexpr std::size_t maximumBytes = 65'536;

    explicit HostAgentPaneBindingFile(std::filesystem::path path) : path_(std::move(path)) {}
    static std::filesystem::path defaultPath(
        const platform::PlatformPaths& paths = platform::PlatformPaths::fromEnvironment());
    // The file of this process's user.
    static HostAgentPaneBindingFile& shared();

    // The file's records; empty when it cannot be read, is too large, is a link or does not decode whole.
    static std::vector<protocol::RemoteAgentPaneBindingRecord> load(const std::filesystem::path& path);
    // Writes the list atomically when its JSON is at most maximumBytes; otherwise the old file stays.
    // Failures are ignored.
    static void save(const std::vector<protocol::RemoteAgentPaneBindingRecord>& records,
                     const std::filesystem::path& path);

    // The records, loaded on first use.
    const std::vector<protocol::RemoteAgentPaneBindingRecord>& paneRecords();
    // Upserts the record into the list and saves it.
    void remember(const protocol::RemoteAgentPaneBindingRecord& record);

private:
    std::filesystem::path path_;
    std::optional<std::vector<protocol::RemoteAgentPaneBindingRecord>> records_;
};

}  // namespace lumorra::host
