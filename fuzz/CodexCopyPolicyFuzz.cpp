// Arbitrary bytes as a user's key-binding file, a copied link and an app script. Nothing may throw; a
// link's id is the lower-case form of its own remainder and reads back as itself; a script that declares
// the chord still does with bytes appended.
#include "LumorraRemoteProtocol/agent/RemoteCodexCopyPolicy.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Policy = lumorra::protocol::RemoteCodexCopyPolicy;
    const std::span<const std::uint8_t> bytes(data, size);
    const bool allowed = Policy::allowsDefaultShortcut(bytes);
    if (allowed && size > Policy::maximumKeymapBytes) std::abort();

    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto id = Policy::sessionId(text)) {
        if (id->size() != 36 || Policy::sessionId("codex://threads/" + *id) != id) std::abort();
    }
    const std::string prefix = "codex://threads/";
    if (const auto id = Policy::sessionId(prefix + text)) {
        if (id->size() != 36 || text.size() != 36) std::abort();
    }

    if (Policy::supportsDefaultCopyDeeplink(bytes)) {
        std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
        longer.push_back('x');
        if (!Policy::supportsDefaultCopyDeeplink(longer)) std::abort();
    }
    return 0;
}
