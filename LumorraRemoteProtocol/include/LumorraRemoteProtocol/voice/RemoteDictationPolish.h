#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol::RemoteDictationPolish {

// The text to type and whether it is the polished one.
struct Resolution {
    std::string text;
    bool changed = false;
    bool operator==(const Resolution&) const = default;
};

// The trimmed text has at least RemoteDictationLimits::polishMinGraphemes characters.
bool shouldRequest(std::string_view text);

// The trimmed response when it is not empty, differs from the original (canonical equivalence) and `changed` is not false;
// the original otherwise.
Resolution resolve(std::string_view original, const std::optional<std::string>& responseText,
                   std::optional<bool> changed);

}  // namespace lumorra::protocol::RemoteDictationPolish
