#include "LumorraRemoteProtocol/files/RemoteFileConflictStrategy.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {
constexpr detail::WireTextTable<RemoteFileConflictStrategy, 3> kTexts{{
    {RemoteFileConflictStrategy::overwrite, "overwrite"},
    {RemoteFileConflictStrategy::keepBoth, "keepBoth"},
    {RemoteFileConflictStrategy::skip, "skip"},
}};
}  // namespace

std::string_view toWireText(RemoteFileConflictStrategy strategy) noexcept { return detail::wireText(kTexts, strategy); }

std::optional<RemoteFileConflictStrategy> remoteFileConflictStrategyFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

nlohmann::json toJson(RemoteFileConflictStrategy strategy) { return std::string(toWireText(strategy)); }

RemoteFileConflictStrategy remoteFileConflictStrategyFromJson(const core::JsonReader& reader) {
    return detail::readWireEnum(reader, kTexts, "a file conflict strategy");
}

}  // namespace lumorra::protocol
