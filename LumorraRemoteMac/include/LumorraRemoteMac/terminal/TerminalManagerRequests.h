#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/terminal/TerminalManagerIPC.h"

#include <memory>

namespace lumorra::host {

// What a terminal transport asks of the terminal manager: a request whose answer it awaits, and one whose
// answer arrives later through a completion. `TerminalManagerIPC` meets it through `over`.
class TerminalManagerRequests {
public:
    using Object = TerminalManagerIPC::Object;
    using Completion = TerminalManagerIPC::Completion;

    virtual ~TerminalManagerRequests() = default;

    virtual core::asio::awaitable<Object> request(Object message) = 0;
    virtual core::asio::awaitable<void> enqueue(Object message, Completion completion) = 0;

    // The requests of one manager client, which the result shares.
    static std::shared_ptr<TerminalManagerRequests> over(std::shared_ptr<TerminalManagerIPC> manager);
};

}  // namespace lumorra::host
