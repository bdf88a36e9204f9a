#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/network/NetworkPathMonitor.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace lumorra::webrtc {

// The kind of network the machine uses, as one text: "unavailable", "wifi", "cellular", "wired" or "other".
struct RemoteNetworkPathClass {
    RemoteNetworkPathClass() = delete;

    // "unavailable" when the path is not usable; otherwise the first interface that is neither other nor
    // loopback decides, and "other" when there is none.
    static std::string classify(bool satisfied, std::span<const platform::NetworkInterfaceType> interfaceTypes);

    // Follows a path monitor and keeps the class of its latest update: absent until the first one,
    // never absent again.
    class Observer {
    public:
        // Starts `monitor`, whose updates run on a strand over `executor`.
        Observer(std::unique_ptr<platform::NetworkPathMonitor> monitor, core::asio::any_io_executor executor);
        ~Observer();  // cancels the monitor
        Observer(const Observer&) = delete;
        Observer& operator=(const Observer&) = delete;

        std::optional<std::string> value() const;

    private:
        struct State {
            mutable std::mutex lock;
            std::optional<std::string> value;
        };
        std::shared_ptr<State> state_;
        std::unique_ptr<platform::NetworkPathMonitor> monitor_;
    };

    // The process's observer over the system's monitor, created on first use and never released; its
    // updates run on a thread of its own.
    static Observer& observer();
};

}  // namespace lumorra::webrtc
