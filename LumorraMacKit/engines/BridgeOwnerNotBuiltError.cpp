#include "LumorraMacKit/engines/BridgeOwnerNotBuiltError.h"

namespace lumorra::mackit {

BridgeOwnerNotBuiltError::BridgeOwnerNotBuiltError(const std::string& owner)
    : Error("BridgeOwnerNotBuiltError." + caseOf(owner), "the " + owner + " is not built"), case_(caseOf(owner)) {}

std::string BridgeOwnerNotBuiltError::caseOf(std::string_view owner) {
    std::string joined;
    bool wordStart = false;
    for (const char c : owner) {
        if (c == ' ' || c == '-') {
            wordStart = !joined.empty();
            continue;
        }
        const bool upper = wordStart && c >= 'a' && c <= 'z';
        joined.push_back(upper ? static_cast<char>(c - 'a' + 'A') : c);
        wordStart = false;
    }
    return joined.empty() ? "unknown" : joined;
}

}  // namespace lumorra::mackit
