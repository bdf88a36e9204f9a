#include "LumorraRemoteMac/capture/HostDisplayCatalog.h"

#include "LumorraCore/async/Call.h"
#include "LumorraRemoteMac/capture/HostShareableContentQuery.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteDisplayInfo;

namespace {

std::optional<std::uint32_t> displayNumber(const std::string& id) {
    std::uint32_t number = 0;
    const char* end = id.data() + id.size();
    const auto [next, error] = std::from_chars(id.data(), end, number);
    if (id.empty() || error != std::errc() || next != end) return std::nullopt;
    return number;
}

bool comesBefore(const RemoteDisplayInfo& a, const RemoteDisplayInfo& b) {
    if (a.isMain != b.isMain) return a.isMain;
    const auto left = displayNumber(a.id);
    const auto right = displayNumber(b.id);
    if (left && right) return *left < *right;
    return a.id < b.id;
}

}  // namespace

asio::awaitable<std::vector<RemoteDisplayInfo>> HostDisplayCatalog::list() {
    return list(HostShareableContentQuery::shared());
}

asio::awaitable<std::vector<RemoteDisplayInfo>> HostDisplayCatalog::list(HostShareableContentQuery& query) {
    const auto content = co_await query.fetch(false);
    auto mainDisplay = [windowServer = query.context().windowServer] { return windowServer->mainDisplayID(); };
    const std::uint32_t main = co_await core::blockingCall(query.context().blocking, std::move(mainDisplay));
    std::vector<RemoteDisplayInfo> displays;
    displays.reserve(content->displays.size());
    for (const platform::ShareableDisplay& display : content->displays) {
        displays.push_back(RemoteDisplayInfo{
            .id = std::to_string(display.displayID),
            .frameX = display.frame.x,
            .frameY = display.frame.y,
            .frameWidth = std::abs(display.frame.width),
            .frameHeight = std::abs(display.frame.height),
            .pixelWidth = display.width,
            .pixelHeight = display.height,
            .isMain = display.displayID == main,
        });
    }
    std::stable_sort(displays.begin(), displays.end(), comesBefore);
    co_return displays;
}

}  // namespace lumorra::host
