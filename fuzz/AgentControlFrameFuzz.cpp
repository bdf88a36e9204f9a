// The agent-control frame header and an act's action list on arbitrary bytes: the first 4 bytes as a
// frame header, the body it announces as a JSON action list. Nothing may crash; a decoded list must
// re-encode and decode to the same actions, and a valid body must frame to the same length.
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/agent/AgentControlAction.h"
#include "LumorraRemoteProtocol/agent/AgentControlFrameLength.h"
#include "LumorraRemoteProtocol/agent/AgentControlWireError.h"

#include <cstdlib>
#include <span>

using lumorra::protocol::AgentControlAction;
using lumorra::protocol::AgentControlFrameLength;

namespace {

std::vector<AgentControlAction> decodeList(std::span<const std::uint8_t> body) {
    const nlohmann::json value = lumorra::core::parseStrictJson(body);
    return AgentControlAction::readList(lumorra::core::JsonReader(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (bytes.size() < 4) return 0;
    std::uint32_t length = 0;
    try {
        length = AgentControlFrameLength::decodeLength(bytes.first(4));
    } catch (const lumorra::protocol::AgentControlWireError&) {
        return 0;
    }
    const auto rest = bytes.subspan(4);
    if (rest.size() < length) return 0;
    const auto body = rest.first(length);
    const std::vector<std::uint8_t> frame = AgentControlFrameLength::encode(body);
    if (AgentControlFrameLength::decodeLength(std::span(frame).first(4)) != length) std::abort();

    std::vector<AgentControlAction> actions;
    try {
        actions = decodeList(body);
    } catch (const lumorra::core::Error&) {
        return 0;
    }
    try {
        AgentControlAction::validate(actions);
    } catch (const lumorra::protocol::AgentControlWireError&) {
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& action : actions) list.push_back(action.toJson());
    const std::string text = lumorra::core::writeCanonicalJson(list);
    const std::span<const std::uint8_t> again(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (decodeList(again) != actions) std::abort();
    return 0;
}
