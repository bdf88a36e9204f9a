/*
 * Writes state lines to the output under one mutex, so lines from several threads keep one order.
 * States reported before release() are held and then written in the order they came. Once fail()
 * has written the failed state, later calls write nothing.
 */
#include "LumorraMacKit/agents/MacTerminalHostStateLines.h"

#include "LumorraMacKit/agents/MacTerminalHostAgent.h"
#include "LumorraMacKit/server/NativeStdout.h"

#include <utility>

namespace lumorra::mackit {

MacTerminalHostStateLines::MacTerminalHostStateLines(std::shared_ptr<NativeStdout> out) : out_(std::move(out)) {}

void MacTerminalHostStateLines::report(std::string_view state) {
    std::scoped_lock lock(mutex_);
    if (silenced_) return;
    if (starting_) {
        held_.emplace_back(state);
        return;
    }
    out_->write(MacTerminalHostAgent::stateLine(state));
}

void MacTerminalHostStateLines::release() {
    std::scoped_lock lock(mutex_);
    starting_ = false;
    if (silenced_) return;
    // Written while the lock is held, so a concurrent report cannot get ahead of the held states.
    for (const std::string& state : held_) out_->write(MacTerminalHostAgent::stateLine(state));
    held_.clear();
}

void MacTerminalHostStateLines::fail() {
    std::scoped_lock lock(mutex_);
    if (silenced_) return;
    silenced_ = true;
    held_.clear();
    out_->write(MacTerminalHostAgent::stateLine(MacTerminalHostAgent::failedState));
}

}  // namespace lumorra::mackit
