#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileBrowsing.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

namespace lumorra::protocol {

// Which side of the link a transfer engine serves.
struct RemoteFileTransferRole {
    // The remote-desktop host: serves listings and fetches through `browser` when there is one, accepts
    // offered files, and shows a received file to the local user through `reveal` when the controller asks.
    struct Host {
        std::shared_ptr<const RemoteFileBrowsing> browser;
        std::function<void(const std::filesystem::path&)> reveal;
    };
    // The controlling side: serves nothing and accepts only offers that answer its own fetches.
    struct Controller {};

    std::variant<Host, Controller> value;

    static RemoteFileTransferRole host(std::shared_ptr<const RemoteFileBrowsing> browser,
                                       std::function<void(const std::filesystem::path&)> reveal) {
        return {Host{std::move(browser), std::move(reveal)}};
    }
    static RemoteFileTransferRole controller() { return {Controller{}}; }

    bool isHost() const noexcept { return std::holds_alternative<Host>(value); }
};

}  // namespace lumorra::protocol
