// Candidate texts and media identifiers from arbitrary bytes, fed to one probe value. The input is a
// list of records separated by a 0 byte; each record's first byte picks the media identifiers. The
// probe must never propose more than 32 endpoints, hand out each prediction once, and count exactly
// what it hands out.
#include "LumorraRemoteWebRTC/nat/WebRTCNativePortProbe.h"

#include <cstdlib>
#include <string_view>

using lumorra::protocol::RemoteICECandidate;
using lumorra::webrtc::WebRTCNativePortProbe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    WebRTCNativePortProbe probe;
    std::int64_t handedOut = 0;
    while (!input.empty()) {
        const std::size_t end = input.find('\0');
        std::string_view record = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        if (record.empty()) continue;

        const auto selector = static_cast<std::uint8_t>(record.front());
        record.remove_prefix(1);
        RemoteICECandidate candidate{std::string(record)};
        if (selector & 1) candidate.sdpMid = std::string(1, static_cast<char>('0' + ((selector >> 2) & 1)));
        if (selector & 2) candidate.sdpMLineIndex = (selector >> 3) & 1;
        probe.observe(candidate);

        if (probe.proposedCount() > WebRTCNativePortProbe::maximumProposals) std::abort();
        if (probe.pending().size() > probe.proposedCount() - static_cast<std::size_t>(handedOut)) std::abort();
        if (selector & 0x80) {
            const auto before = probe.pending();
            const auto next = probe.next();
            if (next.has_value() == before.empty()) std::abort();
            if (next && *next != before.front()) std::abort();
            if (next) ++handedOut;
        }
        if (probe.submittedCount() != handedOut) std::abort();
    }
    return 0;
}
