/*
 * Remembers the latest description and the candidates recorded after it, and gives them back as
 * messages with the description first. Other kinds of message are ignored.
 */
#include "LumorraRemoteMac/session/HostDirectSignalReplay.h"

#include <algorithm>

namespace lumorra::host {

using protocol::RemoteSignalMessage;

void HostDirectSignalReplay::record(const RemoteSignalMessage& message) {
    if (const auto* d = std::get_if<RemoteSignalMessage::Description>(&message.value)) {
        const bool sameDescription =
            description_ && description_->type == d->description.type && description_->sdp == d->description.sdp;
        // A changed description drops the candidates of the old one, while a repeat of the same
        // one keeps them. The first description also clears any candidates recorded before it.
        if (!sameDescription) candidates_.clear();
        description_ = d->description;
        return;
    }
    if (const auto* c = std::get_if<RemoteSignalMessage::Candidate>(&message.value)) {
        if (std::find(candidates_.begin(), candidates_.end(), c->candidate) != candidates_.end()) return;
        // At the limit the earlier candidates stay and new ones are dropped.
        if (candidates_.size() >= maximumCandidates) return;
        candidates_.push_back(c->candidate);
    }
}

std::vector<RemoteSignalMessage> HostDirectSignalReplay::messages() const {
    std::vector<RemoteSignalMessage> list;
    if (!description_) return list;
    list.reserve(1 + candidates_.size());
    list.push_back(RemoteSignalMessage{RemoteSignalMessage::Description{*description_}});
    for (const auto& candidate : candidates_) list.push_back(RemoteSignalMessage{RemoteSignalMessage::Candidate{candidate}});
    return list;
}

}  // namespace lumorra::host
