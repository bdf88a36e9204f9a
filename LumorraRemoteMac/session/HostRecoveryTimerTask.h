#pragma once

#include "LumorraRemoteMac/session/HostRecoveryWatchdog.h"

#include <boost/asio/cancellation_signal.hpp>

namespace lumorra::host {

struct HostRecoveryTimerTask {
    core::asio::cancellation_signal signal;
    bool cancelled = false;

    // Only from the strand the task runs on.
    void cancel() {
        if (cancelled) return;
        cancelled = true;
        signal.emit(core::asio::cancellation_type::terminal);
    }
};

}  // namespace lumorra::host
