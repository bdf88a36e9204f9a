/*
 * Lists displays and captures frames for callers that name a display by its number in decimal
 * text. displayNumber parses that text, windowServer_ tells which displays are active, and
 * encoder_ supplies the geometry and the frames.
 */
#include "LumorraRemoteMac/agentcontrol/HostLiveAgentFrameSource.h"

#include "LumorraRemoteMac/agentcontrol/HostAgentFrameError.h"

#include <limits>
#include <utility>

namespace lumorra::host {

HostLiveAgentFrameSource::HostLiveAgentFrameSource(HostAgentFrameEncoder encoder,
                                                   std::shared_ptr<platform::WindowServer> windowServer)
    : encoder_(std::move(encoder)), windowServer_(std::move(windowServer)) {}

std::optional<std::uint32_t> HostLiveAgentFrameSource::displayNumber(std::string_view text) {
    // One leading plus is accepted: "+7" gives 7, while "+", "-7" and " 7" give nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so value stays far below the 64-bit limit however long the
        // text is. "4294967296" is refused at its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<HostAgentDisplay> HostLiveAgentFrameSource::displays() {
    std::vector<HostAgentDisplay> list;
    const auto ids = windowServer_->activeDisplayIDs();
    if (!ids || ids->empty()) return list;
    const std::uint32_t main = windowServer_->mainDisplayID();
    for (std::uint32_t id : *ids) {
        const auto geometry = encoder_.geometry(id);
        // A display may vanish between the listing and this lookup; it is then left out.
        if (!geometry) continue;
        // The size is in points, not pixels, and the cast cuts off any fraction.
        list.push_back({geometry->id, static_cast<std::int64_t>(geometry->framePoints.width),
                        static_cast<std::int64_t>(geometry->framePoints.height), id == main});
    }
    return list;
}

std::optional<HostDisplayGeometry> HostLiveAgentFrameSource::geometry(const std::string& displayId) {
    const auto number = displayNumber(displayId);
    // Text that isn't a display number is answered like a display that doesn't exist.
    if (!number) return std::nullopt;
    return encoder_.geometry(*number);
}

HostAgentFrame HostLiveAgentFrameSource::capture(const std::string& displayId, std::uint64_t epoch,
                                                 std::int64_t maxEdge, const std::vector<HostRect>& blocked,
                                                 bool secureInput, std::int64_t now) {
    const auto number = displayNumber(displayId);
    // Unreadable text raises the same fault as a display that has gone, but without the number
    // that encoder_.capture adds as detail.
    if (!number) throw HostAgentFrameError(HostAgentFrameFault::displayLost);
    return encoder_.capture(*number, epoch, maxEdge, blocked, secureInput, now);
}

}  // namespace lumorra::host
