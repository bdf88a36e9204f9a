/*
 * Derives from a button press the sequence and epoch pair that identifies it, and carries that
 * pair to and from JSON.
 */
#include "LumorraRemoteProtocol/input/RemoteInputReceipt.h"

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

namespace lumorra::protocol {

std::optional<RemoteInputReceipt> RemoteInputReceipt::requested(const RemoteInputEvent& event) {
    // Sequence 0 counts as unnumbered. Releases, other kinds and events without an epoch get no
    // receipt either.
    if (event.kind.rawValue != "pointer.button" || event.isDown != true || event.sequence == 0 || !event.inputEpoch)
        return std::nullopt;
    return RemoteInputReceipt{event.sequence, *event.inputEpoch};
}

nlohmann::json RemoteInputReceipt::toJson() const { return {{"sequence", sequence}, {"epoch", epoch}}; }

RemoteInputReceipt RemoteInputReceipt::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::uint64_t>("sequence"), reader.required<std::uint64_t>("epoch")};
}

}  // namespace lumorra::protocol
