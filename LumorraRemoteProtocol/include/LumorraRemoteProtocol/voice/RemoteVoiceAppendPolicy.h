#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol::RemoteVoiceAppendPolicy {

// The part of `recognized` not typed yet: all of it when nothing was typed; the rest after as many
// user-perceived characters as `injected` has when `recognized` begins with it (characters compared
// by canonical equivalence); nothing when that rest is empty or `recognized` does not begin so.
std::optional<std::string> appendDelta(std::string_view injected, std::string_view recognized);

}  // namespace lumorra::protocol::RemoteVoiceAppendPolicy
