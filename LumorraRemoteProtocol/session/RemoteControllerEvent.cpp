#include "LumorraRemoteProtocol/session/RemoteControllerEvent.h"

#include <array>

namespace lumorra::protocol {

namespace {
// In the order of the variant's alternatives.
constexpr std::array<std::string_view, 13> kCaseNames{
    "request",      "authorizationRequired", "beginSignaling",     "transportConnecting", "mediaVisible",
    "controlReady", "controlUnavailable",    "connectionLost",     "transportRecovered",  "retry",
    "end",          "didEnd",                "fail",
};
static_assert(kCaseNames.size() == std::variant_size_v<decltype(RemoteControllerEvent::value)>);
}  // namespace

std::string_view RemoteControllerEvent::caseName() const noexcept { return kCaseNames[value.index()]; }

}  // namespace lumorra::protocol
