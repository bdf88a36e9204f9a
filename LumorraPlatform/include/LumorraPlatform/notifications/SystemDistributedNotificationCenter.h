#pragma once

#include "LumorraPlatform/notifications/DistributedNotificationCenter.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <filesystem>
#include <memory>

namespace lumorra::platform {

// Observers of this centre are called in process; other processes (and other centres of this one) are
// reached over Unix datagram sockets in one owner-only folder, <temporary root>/lumorra-notifications-<uid>:
// a centre binds its socket there with its first observer, and a post sends the name to every socket
// in the folder. A socket left behind by a process that has ended is removed by the next post.
class SystemDistributedNotificationCenter final : public DistributedNotificationCenter {
public:
    // `io` runs the receive loop of this centre's socket. Touches no file.
    SystemDistributedNotificationCenter(const PlatformPaths& paths, core::asio::any_io_executor io);
    ~SystemDistributedNotificationCenter() override;

    // The centre of this process, on the paths of the environment, receiving on `io` (taken at the first call).
    static SystemDistributedNotificationCenter& shared(core::asio::any_io_executor io);

    const std::filesystem::path& folder() const;

    // Removes the socket of every centre of this process that still has one. For exits that skip
    // destructors (`_Exit`); also run at `std::exit` once a socket was bound. The centres stop receiving
    // from other processes.
    static void removeProcessSockets() noexcept;

    void post(std::string_view name) override;
    ObserverToken addObserver(std::string name, core::asio::any_io_executor executor,
                              std::function<void()> handler) override;
    void removeObserver(ObserverToken token) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::platform
