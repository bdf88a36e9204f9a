#include "LumorraRemoteProtocol/session/RemoteControllerHandshakeReplay.h"

#include <algorithm>

#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"

namespace lumorra::protocol {

std::vector<std::vector<std::uint8_t>> RemoteControllerHandshakeReplay::messages() const {
    return answer ? records : std::vector<std::vector<std::uint8_t>>{};
}

bool RemoteControllerHandshakeReplay::record(const RemoteSignalMessage& message) {
    if (const auto* description = std::get_if<RemoteSignalMessage::Description>(&message.value)) {
        if (description->description.type != RemoteSDPType::answer() || answer == description->description) return true;
        auto frame = RemoteSignalCodec::encode(message);
        answer = description->description;
        records = {std::move(frame)};
        return true;
    }
    if (!std::holds_alternative<RemoteSignalMessage::Candidate>(message.value)) return true;
    auto frame = RemoteSignalCodec::encode(message);
    if (std::find(records.begin(), records.end(), frame) != records.end()) return true;
    if (records.size() >= maxRecords) return false;
    std::size_t total = frame.size();
    for (const auto& record : records) total += record.size();
    if (total > maxBytes) return false;
    records.push_back(std::move(frame));
    return true;
}

}  // namespace lumorra::protocol
