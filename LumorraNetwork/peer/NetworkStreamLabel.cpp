/*
 * Turns a stream id into a prefixed label and back, giving nullopt for a label without the prefix.
 */
#include "LumorraNetwork/peer/NetworkStreamLabel.h"

#include <algorithm>

namespace lumorra::network {

std::string NetworkStreamLabel::stream(const core::Uuid& id) { return std::string(streamPrefix) + id.lowerText(); }

std::optional<core::Uuid> NetworkStreamLabel::streamId(std::string_view label) {
    if (!label.starts_with(streamPrefix)) return std::nullopt;
    const std::string_view rest = label.substr(streamPrefix.size());
    // stream() writes lower case, so an upper-case spelling is refused.
    if (std::any_of(rest.begin(), rest.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return std::nullopt;
    return core::Uuid::fromText(rest);
}

}  // namespace lumorra::network
