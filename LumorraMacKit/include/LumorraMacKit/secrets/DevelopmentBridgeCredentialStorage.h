#pragma once

#include "LumorraMacKit/secrets/BridgeCredentialSecretStorage.h"

#include "LumorraCore/files/FileSystem.h"

#include <filesystem>
#include <string>

namespace lumorra::mackit {

// One engine's credential as the owner-only file <directory>/credential of a development build.
class DevelopmentBridgeCredentialStorage final : public BridgeCredentialSecretStorage {
public:
    // The file system must outlive the storage.
    explicit DevelopmentBridgeCredentialStorage(std::filesystem::path directory,
                                                core::FileSystem& fs = core::FileSystem::system())
        : directory_(std::move(directory)), fs_(fs) {}

    // <home>/Library/Application Support/Lumorra/Development/BridgeCredentials/<id>.
    static std::filesystem::path directory(const std::filesystem::path& homeDirectory, const std::string& engineId);

    // As every private bridge file is read (BridgeCredentialFileIO).
    std::optional<std::vector<std::uint8_t>> read() override;
    // Also makes the engine's folder 0700.
    void write(std::span<const std::uint8_t> data) override;
    // A missing file succeeds; any other failure is invalidFile.
    void remove() override;

    const std::filesystem::path& directory() const { return directory_; }

private:
    std::filesystem::path file() const { return directory_ / "credential"; }

    std::filesystem::path directory_;
    core::FileSystem& fs_;
};

}  // namespace lumorra::mackit
