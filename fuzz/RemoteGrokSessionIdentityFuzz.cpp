// The Grok sessions reader on arbitrary bytes: it must not crash, and every record it keeps must hold a
// trimmed session id that is neither empty nor "new" and a positive pid that no other record has.
#include "LumorraRemoteProtocol/agent/RemoteGrokSessionIdentity.h"

#include <cstdlib>
#include <set>

using lumorra::protocol::RemoteGrokSessionIdentity;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto records = RemoteGrokSessionIdentity::records(std::span<const std::uint8_t>(data, size));
    if (records.size() > RemoteGrokSessionIdentity::maximumEntries) std::abort();
    std::set<std::int32_t> pids;
    for (const auto& record : records) {
        if (record.pid < 1 || !pids.insert(record.pid).second) std::abort();
        if (record.sessionId.empty() || record.sessionId == "new") std::abort();
        if (record.sessionId.front() == ' ' || record.sessionId.back() == '\n') std::abort();
    }
    return 0;
}
