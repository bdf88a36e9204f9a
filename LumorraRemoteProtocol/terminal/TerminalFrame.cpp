/*
 * Reads the type name from a frame's header, giving none when it is absent or not a string.
 */
#include "LumorraRemoteProtocol/terminal/TerminalFrame.h"

namespace lumorra::protocol {

std::optional<std::string> TerminalFrame::type() const {
    const auto found = header.find("type");
    if (found == header.end() || !found->second.stringValue()) return std::nullopt;
    return *found->second.stringValue();
}

}  // namespace lumorra::protocol
