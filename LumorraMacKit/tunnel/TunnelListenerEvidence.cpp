/*
 * Condenses the listener records of a port into one piece of evidence: a process, who owns it, and
 * whether any address reaches beyond loopback. With no records there is no evidence at all.
 */
#include "LumorraMacKit/tunnel/TunnelListenerEvidence.h"

namespace lumorra::mackit {

bool TunnelListenerEvidence::isLoopbackAddress(std::string_view address) {
    std::string_view host;
    if (address.starts_with('[')) {
        // "[::1]:80" has its closing bracket at index 4, so the host is the three characters
        // "::1".
        const std::size_t close = address.find(']');
        if (close == std::string_view::npos) return false;
        host = address.substr(1, close - 1);
    } else {
        host = address.substr(0, address.rfind(':'));
    }
    std::string lowered(host);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered == "localhost" || lowered == "::1" || TunnelNetworkParsing::isLoopbackIPv4(lowered);
}

std::optional<TunnelListenerEvidence> TunnelListenerEvidence::from(
    const std::vector<TunnelNetworkParsing::ListenerRecord>& records, std::uint32_t currentUserID) {
    if (records.empty()) return std::nullopt;
    TunnelListenerEvidence evidence;
    evidence.pid = records.front().pid;
    bool foreign = false;
    bool unknown = false;
    for (const auto& record : records) {
        if (!record.uid) {
            unknown = true;
        } else if (*record.uid != currentUserID) {
            foreign = true;
        }
        for (const std::string& address : record.addresses) {
            if (!isLoopbackAddress(address)) evidence.bindsNonLoopback = true;
        }
    }
    // One foreign record outweighs unknown ones. With only unknown gaps the field keeps its
    // default, since ownership is not proven.
    if (foreign) {
        evidence.ownedByCurrentUser = false;
    } else if (!unknown) {
        evidence.ownedByCurrentUser = true;
    }
    return evidence;
}

}  // namespace lumorra::mackit
