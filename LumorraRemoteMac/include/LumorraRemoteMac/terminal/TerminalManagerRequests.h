#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/terminal/TerminalManagerIPC.h"

#include <memory>
#include <string>

namespace lumorra::host {

// What the terminal host asks of the terminal manager: the connection with its events, a request whose
// answer it awaits, one whose answer arrives later through a completion, and the close.
// `TerminalManagerIPC` meets it through `over`.
class TerminalManagerRequests {
public:
    using Object = TerminalManagerIPC::Object;
    using Completion = TerminalManagerIPC::Completion;
    using EventHandler = TerminalManagerIPC::EventHandler;

    virtual ~TerminalManagerRequests() = default;

    virtual core::asio::awaitable<void> connect(std::string path, std::string nonce, EventHandler onEvent) = 0;

    virtual core::asio::awaitable<Object> request(Object message) = 0;
    virtual core::asio::awaitable<void> enqueue(Object message, Completion completion) = 0;
    virtual core::asio::awaitable<void> close() = 0;

    // The requests of one manager client, which the result shares.
    static std::shared_ptr<TerminalManagerRequests> over(std::shared_ptr<TerminalManagerIPC> manager);
};

}  // namespace lumorra::host
