#pragma once

#include <cstdint>
#include <string>

namespace lumorra::protocol {

// What one clipboard session did, for the summary line the host writes when a session ends.
struct RemoteClipboardCounters {
    std::int64_t sent = 0;           // payloads whose every frame went to the channel
    std::int64_t sentBytes = 0;      // their payload bytes
    std::int64_t received = 0;       // payloads reassembled, verified and put on the clipboard
    std::int64_t receivedBytes = 0;  // their payload bytes
    std::int64_t rejected = 0;       // incoming offers or transfers the assembler refused
    std::int64_t skipped = 0;        // local payloads not sent for type, emptiness or size
    std::int64_t failed = 0;         // sends that failed, and received payloads that could not be written

    // "sent=0 sentBytes=0 received=0 receivedBytes=0 rejected=0 skipped=0 failed=0" for a fresh value.
    std::string diagnosticSummary() const;

    bool operator==(const RemoteClipboardCounters&) const = default;
};

}  // namespace lumorra::protocol
