#include "LumorraRemoteMac/terminal/TerminalManagerRequests.h"

#include <utility>

namespace lumorra::host {

namespace {

class IPCRequests final : public TerminalManagerRequests {
public:
    explicit IPCRequests(std::shared_ptr<TerminalManagerIPC> manager) : manager_(std::move(manager)) {}

    core::asio::awaitable<void> connect(std::string path, std::string nonce, EventHandler onEvent) override {
        return manager_->connect(std::move(path), std::move(nonce), std::move(onEvent));
    }
    core::asio::awaitable<Object> request(Object message) override { return manager_->request(std::move(message)); }
    core::asio::awaitable<void> enqueue(Object message, Completion completion) override {
        return manager_->enqueue(std::move(message), std::move(completion));
    }
    core::asio::awaitable<void> close() override { return manager_->close(); }

private:
    std::shared_ptr<TerminalManagerIPC> manager_;
};

}  // namespace

std::shared_ptr<TerminalManagerRequests> TerminalManagerRequests::over(std::shared_ptr<TerminalManagerIPC> manager) {
    return std::make_shared<IPCRequests>(std::move(manager));
}

}  // namespace lumorra::host
