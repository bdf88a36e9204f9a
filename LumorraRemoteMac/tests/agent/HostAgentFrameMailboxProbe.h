#pragma once

#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"

#include <optional>
#include <string>
#include <utility>

namespace lumorra::host {

// The visual probe's own steps on a mailbox, for tests.
struct HostAgentFrameMailboxProbe {
    static void request(HostAgentFrameMailbox& mailbox, std::string displayId) {
        mailbox.request(std::move(displayId));
    }
    static std::optional<HostCapturedFrame> take(HostAgentFrameMailbox& mailbox) { return mailbox.take(); }
    static std::mutex& lock(HostAgentFrameMailbox& mailbox) { return mailbox.lock_; }
};

}  // namespace lumorra::host
