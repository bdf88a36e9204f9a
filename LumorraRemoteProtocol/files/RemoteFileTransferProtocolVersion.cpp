/*
 * Translates the transfer protocol version to and from its wire text and JSON, with one table
 * serving both directions so that they cannot drift apart.
 */
#include "LumorraRemoteProtocol/files/RemoteFileTransferProtocolVersion.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {
// A further version needs its own row and a larger size argument.
constexpr detail::WireTextTable<RemoteFileTransferProtocolVersion, 2> kTexts{{
    {RemoteFileTransferProtocolVersion::v1, "v1"},
    {RemoteFileTransferProtocolVersion::v2, "v2"},
}};
}  // namespace

std::string_view toWireText(RemoteFileTransferProtocolVersion version) noexcept {
    return detail::wireText(kTexts, version);
}

std::optional<RemoteFileTransferProtocolVersion> remoteFileTransferProtocolVersionFromWireText(
    std::string_view text) noexcept {
    // Gives an optional, leaving the reaction to other text to the caller, while the JSON reader
    // below names the expected value for its error.
    return detail::fromWireText(kTexts, text);
}

nlohmann::json toJson(RemoteFileTransferProtocolVersion version) { return std::string(toWireText(version)); }

RemoteFileTransferProtocolVersion remoteFileTransferProtocolVersionFromJson(const core::JsonReader& reader) {
    return detail::readWireEnum(reader, kTexts, "a file transfer protocol version");
}

}  // namespace lumorra::protocol
