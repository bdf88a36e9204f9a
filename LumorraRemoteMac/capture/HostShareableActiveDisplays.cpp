/*
 * Lists the IDs of the displays that can be captured, accepting cached content. A failed query
 * gives nullopt, whereas a successful one without displays gives an empty list, so callers can
 * tell the two apart.
 */
#include "LumorraRemoteMac/capture/HostShareableActiveDisplays.h"

#include "LumorraCore/async/AsyncError.h"

#include <exception>

namespace lumorra::host {

core::asio::awaitable<std::optional<std::vector<std::uint32_t>>> HostShareableActiveDisplays::activeDisplayIDs() {
    std::shared_ptr<const platform::ShareableContent> content;
    try {
        auto fetching = query_.fetch(false);
        content = co_await std::move(fetching);
    } catch (...) {
        // Cancellation must reach the caller; turned into nullopt it would look like an ordinary
        // query failure.
        if (core::isCancellation(std::current_exception())) throw;
        co_return std::nullopt;
    }
    if (!content) co_return std::nullopt;
    std::vector<std::uint32_t> ids;
    for (const auto& display : content->displays) ids.push_back(display.displayID);
    co_return ids;
}

}  // namespace lumorra::host
