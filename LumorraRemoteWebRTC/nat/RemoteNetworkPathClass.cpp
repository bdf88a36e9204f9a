#include "LumorraRemoteWebRTC/nat/RemoteNetworkPathClass.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraPlatform/network/SystemNetworkPathMonitor.h"

#include <boost/asio/executor_work_guard.hpp>

#include <thread>

namespace lumorra::webrtc {

namespace asio = core::asio;
using platform::NetworkInterfaceType;

std::string RemoteNetworkPathClass::classify(bool satisfied, std::span<const NetworkInterfaceType> interfaceTypes) {
    if (!satisfied) return "unavailable";
    for (const NetworkInterfaceType type : interfaceTypes) {
        switch (type) {
        case NetworkInterfaceType::wifi: return "wifi";
        case NetworkInterfaceType::cellular: return "cellular";
        case NetworkInterfaceType::wiredEthernet: return "wired";
        case NetworkInterfaceType::other:
        case NetworkInterfaceType::loopback: break;
        }
    }
    return "other";
}

RemoteNetworkPathClass::Observer::Observer(std::unique_ptr<platform::NetworkPathMonitor> monitor,
                                           asio::any_io_executor executor)
    : state_(std::make_shared<State>()), monitor_(std::move(monitor)) {
    // A monitor that cannot start delivers nothing: the class then stays absent, and readers never fail.
    try {
        monitor_->start(std::move(executor), [weak = std::weak_ptr<State>(state_)](const platform::NetworkPath& path) {
        const auto state = weak.lock();
        if (!state) return;
        std::string pathClass = classify(path.satisfied, path.interfaceTypes);
        const std::scoped_lock lock(state->lock);
        state->value = std::move(pathClass);
    });
    } catch (const core::Error&) {
    }
}

RemoteNetworkPathClass::Observer::~Observer() { monitor_->cancel(); }

std::optional<std::string> RemoteNetworkPathClass::Observer::value() const {
    const std::scoped_lock lock(state_->lock);
    return state_->value;
}

RemoteNetworkPathClass::Observer& RemoteNetworkPathClass::observer() {
    // One serial thread for the monitor's socket and its updates, like a queue of its own; neither is
    // ever torn down, so no destructor at exit waits for it.
    struct Process {
        asio::io_context context{1};
        asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
        Observer observer{std::make_unique<platform::SystemNetworkPathMonitor>(context.get_executor()),
                          context.get_executor()};
        Process() {
            std::thread([this] { context.run(); }).detach();
        }
    };
    static Process* const process = new Process();
    return process->observer;
}

}  // namespace lumorra::webrtc
