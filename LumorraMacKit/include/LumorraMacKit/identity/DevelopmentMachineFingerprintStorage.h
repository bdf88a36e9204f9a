#pragma once

#include "LumorraMacKit/identity/MachineFingerprintSaltStorage.h"

#include <filesystem>

namespace lumorra::mackit {

// The salt as one owner-only file of a development build. Every failure throws
// BridgeCredentialSecretError invalidFile.
class DevelopmentMachineFingerprintStorage final : public MachineFingerprintSaltStorage {
public:
    // <home>/Library/Application Support/Lumorra/Development/MachineFingerprint/salt
    static std::filesystem::path fileIn(const std::filesystem::path& homeDirectory);

    explicit DevelopmentMachineFingerprintStorage(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& file() const { return file_; }

    // A regular file of at most 65,536 bytes; a link or anything else fails.
    std::optional<std::vector<std::uint8_t>> read() override;
    // Creates the folder (0700) and the file exclusively (0600), writes and flushes it to disk; an
    // existing file is success and is not touched.
    void addIfAbsent(std::span<const std::uint8_t> bytes) override;
    void remove() override;

private:
    std::filesystem::path file_;
};

}  // namespace lumorra::mackit
