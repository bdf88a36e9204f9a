#pragma once

#include "LumorraCore/files/FileSystem.h"
#include "LumorraMacKit/runtime/MacRemoteHostStatusStoring.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <cstddef>
#include <filesystem>

namespace lumorra::mackit {

// The host status file ("host-status.json") in a folder of this user. The file names the connected
// controller and moves the dashboard to re-enrol, so folder and file are owner-only, each write
// replaces the file whole and a read follows no link. The file is never deleted.
class FileMacRemoteHostStatusStore final : public MacRemoteHostStatusStoring {
public:
    static constexpr std::size_t maximumBytes = 64 * 1024;

    explicit FileMacRemoteHostStatusStore(std::filesystem::path directory,
                                          core::FileSystem& files = core::FileSystem::system())
        : directory_(std::move(directory)), files_(&files) {}

    // ~/Library/Application Support/Lumorra/remote-host
    static std::filesystem::path defaultDirectory(const platform::PlatformPaths& paths);

    const std::filesystem::path& directory() const noexcept { return directory_; }
    std::filesystem::path file() const;

    // Creates the folder (0700, flushed into its parent) when missing, then replaces the file (0600) atomically.
    void write(const protocol::RemoteHostPublishedStatus& status) override;
    // Refuses a link, anything but a regular file and a file over `maximumBytes`.
    std::optional<protocol::RemoteHostPublishedStatus> read() override;

private:
    std::filesystem::path directory_;
    core::FileSystem* files_;
};

}  // namespace lumorra::mackit
