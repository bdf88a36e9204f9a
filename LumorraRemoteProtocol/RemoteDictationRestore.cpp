/*
 * Works out how many deletions take typed text back, and whether a return to the original can be
 * offered.
 */
#include "LumorraRemoteProtocol/RemoteDictationRestore.h"

#include "LumorraRemoteProtocol/RemoteDictationLimits.h"

#include "LumorraCore/Utf8.h"

#include "UserCharacters.h"

namespace lumorra::protocol::RemoteDictationRestore {

// Counts user characters, not bytes: "é" is one deletion although UTF-8 needs at least two bytes.
std::int64_t deleteCount(std::string_view typed) { return static_cast<std::int64_t>(core::graphemeCount(typed)); }

bool canOffer(std::string_view originalTyped, std::string_view insertedTyped) {
    return !originalTyped.empty() && !detail::canonicallyEqual(originalTyped, insertedTyped) &&
           deleteCount(insertedTyped) <= RemoteDictationLimits::maxRestoreGraphemes;
}

}  // namespace lumorra::protocol::RemoteDictationRestore
