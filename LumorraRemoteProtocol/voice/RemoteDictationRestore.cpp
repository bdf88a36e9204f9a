#include "LumorraRemoteProtocol/voice/RemoteDictationRestore.h"

#include "LumorraRemoteProtocol/voice/RemoteDictationLimits.h"

#include "LumorraCore/text/Utf8.h"

#include "text/UserCharacters.h"

namespace lumorra::protocol::RemoteDictationRestore {

std::int64_t deleteCount(std::string_view typed) { return static_cast<std::int64_t>(core::graphemeCount(typed)); }

bool canOffer(std::string_view originalTyped, std::string_view insertedTyped) {
    return !originalTyped.empty() && !detail::canonicallyEqual(originalTyped, insertedTyped) &&
           deleteCount(insertedTyped) <= RemoteDictationLimits::maxRestoreGraphemes;
}

}  // namespace lumorra::protocol::RemoteDictationRestore
