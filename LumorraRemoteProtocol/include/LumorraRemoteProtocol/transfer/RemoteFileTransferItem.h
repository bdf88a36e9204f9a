#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferDirection.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferState.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::protocol {

// One whole-file transfer as the engine reports it. The id names the transfer on both peers.
struct RemoteFileTransferItem {
    core::Uuid id;
    RemoteFileTransferDirection direction = RemoteFileTransferDirection::outgoing;
    // The name offered (sent files) or, cleaned, received under; a fetched file keeps its fetch's name.
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t transferred = 0;
    RemoteFileTransferState state;
    // The name the receiver stored the file under.
    std::optional<std::string> savedName = std::nullopt;
    // Where a received file lies here once it is done.
    std::optional<std::filesystem::path> localURL = std::nullopt;

    // transferred / size capped at 1; for an empty file 1 once done, else 0.
    double fractionCompleted() const noexcept;

    bool operator==(const RemoteFileTransferItem&) const = default;
};

}  // namespace lumorra::protocol
