/*
 * Converts a transfer direction to its wire text and back through one constexpr table, so both
 * ways share the same spellings; a further direction needs its own entry and a larger table size.
 */
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferDirection.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {
constexpr detail::WireTextTable<RemoteFileTransferDirection, 2> kTexts{{
    {RemoteFileTransferDirection::outgoing, "outgoing"},
    {RemoteFileTransferDirection::incoming, "incoming"},
}};
}  // namespace

std::string_view toRawValue(RemoteFileTransferDirection direction) noexcept {
    return detail::wireText(kTexts, direction);
}

std::optional<RemoteFileTransferDirection> remoteFileTransferDirectionFromRawValue(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

}  // namespace lumorra::protocol
