/*
 * Looks up the name, the progress flag and the coarse status of a controller state in one constant
 * table. The index of the alternative that the variant holds picks the row, so the order of the
 * rows and the order of the variant's alternatives have to agree.
 */
#include "LumorraRemoteProtocol/session/RemoteControllerState.h"

#include <array>

namespace lumorra::protocol {

namespace {

using Status = RemoteSessionStatusKind;

struct CaseFacts {
    std::string_view name;
    bool showsProgress;
    Status status;
};

// In the order of the variant's alternatives.
constexpr std::array<CaseFacts, 11> kCases{{
    {"idle", false, Status::idle},
    {"requesting", true, Status::progress},
    {"awaitingAuthorization", true, Status::progress},
    {"signaling", true, Status::progress},
    {"connecting", true, Status::progress},
    {"viewing", false, Status::live},
    {"controlling", false, Status::live},
    {"reconnecting", true, Status::progress},
    {"ending", true, Status::progress},
    {"ended", false, Status::ended},
    {"failed", false, Status::failed},
}};
// Catches a missing or extra row but not two swapped ones, so a new alternative needs its row at
// the same position.
static_assert(kCases.size() == std::variant_size_v<decltype(RemoteControllerState::value)>);

}  // namespace

bool RemoteControllerState::showsProgress() const noexcept { return kCases[value.index()].showsProgress; }

RemoteSessionStatusKind RemoteControllerState::statusKind() const noexcept { return kCases[value.index()].status; }

std::string_view RemoteControllerState::caseName() const noexcept { return kCases[value.index()].name; }

}  // namespace lumorra::protocol
