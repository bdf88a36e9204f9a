#include "LumorraRemoteProtocol/voice/RemoteDictationPolish.h"

#include "LumorraRemoteProtocol/voice/RemoteDictationLimits.h"

#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include "text/UserCharacters.h"

namespace lumorra::protocol::RemoteDictationPolish {

bool shouldRequest(std::string_view text) {
    return core::graphemeCount(core::trimmedWhiteSpaceByGrapheme(text)) >=
           static_cast<std::size_t>(RemoteDictationLimits::polishMinGraphemes);
}

Resolution resolve(std::string_view original, const std::optional<std::string>& responseText,
                   std::optional<bool> changed) {
    const std::string_view response = responseText ? core::trimmedWhiteSpaceByGrapheme(*responseText) : std::string_view();
    if (!response.empty() && changed.value_or(true) && !detail::canonicallyEqual(response, original)) return {std::string(response), true};
    return {std::string(original), false};
}

}  // namespace lumorra::protocol::RemoteDictationPolish
