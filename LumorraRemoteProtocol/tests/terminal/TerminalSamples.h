#pragma once

#include "LumorraRemoteProtocol/terminal/TerminalFrame.h"

#include <string_view>
#include <vector>

namespace lumorra::protocol::testing {

// The eight envelope fields of every message but the admission.
TerminalJSON::Object envelope(std::string_view type);

// A valid frame of each of the 35 message types in catalogue order, then a "terminalAdmission".
std::vector<TerminalFrame> validSamples();

// The valid sample of one type.
TerminalFrame sample(std::string_view type);

// The frame with one header field set (or added).
TerminalFrame with(TerminalFrame frame, std::string_view key, TerminalJSON value);
// The frame without one header field.
TerminalFrame without(TerminalFrame frame, std::string_view key);

}  // namespace lumorra::protocol::testing
