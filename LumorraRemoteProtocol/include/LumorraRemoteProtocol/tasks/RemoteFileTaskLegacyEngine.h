#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/files/RemoteFileListing.h"
#include "LumorraRemoteProtocol/files/RemoteFileRoot.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferItem.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferSource.h"

#include <optional>

#include <string>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lumorra::protocol {

class RemoteFileTransferEngine;

// The version-1 engine as the file task engine drives it: bound to the same link, fed the frames that
// are not the task engine's own. Each operation runs on the implementation's own executor.
class RemoteFileTaskLegacyEngine {
public:
    using Frame = std::vector<std::uint8_t>;
    using Sender = std::function<core::asio::awaitable<void>(Frame)>;

    virtual ~RemoteFileTaskLegacyEngine() = default;

    virtual core::asio::awaitable<void> attach(Sender sender) = 0;
    virtual core::asio::awaitable<void> detach() = 0;
    virtual core::asio::awaitable<void> close() = 0;
    // Callable from any thread; never blocks.
    virtual void receive(Frame frame) = 0;
    // Ends one of its transfers that has not ended; others and unknown ids are left alone. An engine
    // without transfers of its own has nothing to end.
    virtual core::asio::awaitable<void> cancel(core::Uuid transfer);

    // Version-1 listing and list upkeep, for the bridge.
    // One folder below a root; throws RemoteFileTransferFailureError (by default "unsupported").
    virtual core::asio::awaitable<RemoteFileListing> list(RemoteFileRoot root, std::vector<std::string> path);
    // Takes an ended transfer off its list; unknown ids are left alone. Nothing by default.
    virtual core::asio::awaitable<void> dismiss(core::Uuid transfer);
    // Starts sending files and answers their transfer ids; none by default (as when closed).
    virtual core::asio::awaitable<std::vector<core::Uuid>> send(std::vector<RemoteFileTransferSource> sources);
    // Asks the peer for one file; none by default.
    virtual core::asio::awaitable<std::optional<core::Uuid>> fetch(RemoteFileRoot root, std::vector<std::string> path,
                                                                   std::uint64_t size);
    // The transfers in creation order; none by default.
    virtual core::asio::awaitable<std::vector<RemoteFileTransferItem>> items();
};

// The live form over RemoteFileTransferEngine.
class SystemRemoteFileTaskLegacyEngine final : public RemoteFileTaskLegacyEngine {
public:
    explicit SystemRemoteFileTaskLegacyEngine(std::shared_ptr<RemoteFileTransferEngine> engine);

    core::asio::awaitable<void> attach(Sender sender) override;
    core::asio::awaitable<void> detach() override;
    core::asio::awaitable<void> close() override;
    void receive(Frame frame) override;
    core::asio::awaitable<void> cancel(core::Uuid transfer) override;
    // Version-1 listing and list upkeep, for the bridge.
    core::asio::awaitable<RemoteFileListing> list(RemoteFileRoot root, std::vector<std::string> path) override;
    core::asio::awaitable<void> dismiss(core::Uuid transfer) override;
    core::asio::awaitable<std::vector<core::Uuid>> send(std::vector<RemoteFileTransferSource> sources) override;
    core::asio::awaitable<std::optional<core::Uuid>> fetch(RemoteFileRoot root, std::vector<std::string> path,
                                                           std::uint64_t size) override;
    core::asio::awaitable<std::vector<RemoteFileTransferItem>> items() override;

    const std::shared_ptr<RemoteFileTransferEngine>& engine() const noexcept { return engine_; }

private:
    std::shared_ptr<RemoteFileTransferEngine> engine_;
};

}  // namespace lumorra::protocol
