/*
 * Accepts a token of 1 to 8192 bytes, each from 33 to 126, so a space, line break or non-ASCII
 * byte fails.
 */
#include "LumorraMacKit/bridges/BridgeCredential.h"

#include <algorithm>

namespace lumorra::mackit {

bool BridgeCredential::isValidToken(std::string_view token) noexcept {
    if (token.empty() || token.size() > 8192) return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 33 && byte <= 126;
    });
}

}  // namespace lumorra::mackit
