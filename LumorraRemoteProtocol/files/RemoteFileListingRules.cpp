#include "files/RemoteFileListingRules.h"

#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"

#include <limits>

namespace lumorra::protocol::RemoteFileListingRules {

std::int64_t modifiedMs(const std::optional<Timestamp>& modified) noexcept {
    if (!modified) return 0;
    constexpr auto maximum = std::numeric_limits<std::int64_t>::max();
    constexpr auto minimum = std::numeric_limits<std::int64_t>::min();
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(modified->seconds, std::int64_t{1000}, &ms)) return modified->seconds < 0 ? minimum : maximum;
    // Seconds count down and nanoseconds up, so before 1970 a part millisecond rounds up toward zero.
    std::int64_t part = modified->nanoseconds / 1'000'000;
    if (modified->seconds < 0 && modified->nanoseconds % 1'000'000 != 0) part += 1;
    if (__builtin_add_overflow(ms, part, &ms)) return maximum;
    return ms;
}

std::optional<RemoteFileEntry> entry(std::string_view name, const std::optional<ChildFacts>& facts) {
    if (!RemoteFileNaming::isValidWireName(name) || name.front() == '.') return std::nullopt;
    if (!facts) return std::nullopt;
    RemoteFileEntry out;
    out.name = std::string(name);
    switch (facts->type) {
        case ChildType::folder:
            out.isDirectory = true;
            out.size = 0;
            break;
        case ChildType::regularFile:
            out.isDirectory = false;
            out.size = facts->size && *facts->size > 0 ? static_cast<std::uint64_t>(*facts->size) : 0;
            break;
        case ChildType::other:
            return std::nullopt;
    }
    out.modifiedMs = modifiedMs(facts->modified);
    return out;
}

}  // namespace lumorra::protocol::RemoteFileListingRules
