#pragma once

// Signalling messages of typical size that several benchmarks send through their paths.
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"

namespace lumorra::bench {

// A server-reflexive candidate as browsers write them.
inline protocol::RemoteSignalMessage sampleCandidate() {
    return {protocol::RemoteSignalMessage::Candidate{
        {"candidate:842163049 1 udp 1677729535 203.0.113.7 61025 typ srflx raddr 192.168.1.2 rport 61025 generation 0 "
         "ufrag q3Xp network-cost 10",
         "0", 0}}};
}

}  // namespace lumorra::bench
