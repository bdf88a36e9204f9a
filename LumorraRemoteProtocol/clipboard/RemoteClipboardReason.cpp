/*
 * Lists the reason texts the decoder keeps as they are; the set is built once, on first use, and
 * shared by later callers.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardReason.h"

namespace lumorra::protocol {

const std::set<std::string>& RemoteClipboardReason::known() {
    static const std::set<std::string> texts = {
        "too_large", "hash_mismatch", "unsupported_type", "disabled", "write_failed",
        "invalid",   "superseded",    "unavailable",      "timeout",
    };
    return texts;
}

}  // namespace lumorra::protocol
