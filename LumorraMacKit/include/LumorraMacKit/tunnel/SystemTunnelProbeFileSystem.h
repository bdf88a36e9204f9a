/*
 * Answers a probe's file questions for one home folder and user id, both fixed at construction and
 * handed back unchanged by the const getters.
 */
#pragma once

#include "LumorraMacKit/tunnel/TunnelProbeFileSystem.h"

namespace lumorra::mackit {

class SystemTunnelProbeFileSystem final : public TunnelProbeFileSystem {
public:
    // Takes both values as given, without comparing them with the running process.
    SystemTunnelProbeFileSystem(std::string homeDirectoryPath, std::uint32_t currentUserID)
        : home_(std::move(homeDirectoryPath)), userID_(currentUserID) {}

    std::string homeDirectoryPath() const override { return home_; }
    std::uint32_t currentUserID() const override { return userID_; }

    std::optional<TunnelFileInfo> info(const std::string& path) const override;
    // The plain vector has no "none" state, unlike the optionals of the two look-ups around it.
    std::vector<std::uint8_t> readRegularFile(const std::string& path, std::int64_t maximumBytes) const override;
    std::optional<std::string> resolvedRegularFilePath(const std::string& path) const override;

private:
    std::string home_;
    std::uint32_t userID_;
};

}  // namespace lumorra::mackit
