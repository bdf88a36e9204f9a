/*
 * Checks event ids against plain ASCII ranges, independent of the locale, so a byte of a
 * multi-byte UTF-8 character fails.
 */
#include "notifications/MacSecurityEvent.h"

#include <algorithm>

namespace lumorra::mackit {

bool MacSecurityEvent::isValidId(std::string_view id) noexcept {
    if (id.empty() || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}  // namespace lumorra::mackit
