/*
 * Writes an input receipt to JSON and reads it back; both numbers are required as unsigned 64-bit
 * values.
 */
#include "LumorraRemoteProtocol/RemoteInputReceipt.h"

namespace lumorra::protocol {

nlohmann::json RemoteInputReceipt::toJson() const { return {{"sequence", sequence}, {"epoch", epoch}}; }

RemoteInputReceipt RemoteInputReceipt::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::uint64_t>("sequence"), reader.required<std::uint64_t>("epoch")};
}

}  // namespace lumorra::protocol
