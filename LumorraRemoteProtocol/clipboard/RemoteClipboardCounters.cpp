/*
 * Formats the running totals as a single line of name=value pairs in fixed order, with zero counts
 * included, such as "sent=2 sentBytes=300 received=0" and so on.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCounters.h"

namespace lumorra::protocol {

std::string RemoteClipboardCounters::diagnosticSummary() const {
    return "sent=" + std::to_string(sent) + " sentBytes=" + std::to_string(sentBytes) +
           " received=" + std::to_string(received) + " receivedBytes=" + std::to_string(receivedBytes) +
           " rejected=" + std::to_string(rejected) + " skipped=" + std::to_string(skipped) +
           " failed=" + std::to_string(failed);
}

}  // namespace lumorra::protocol
