#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardViewportRestoration.h"

namespace lumorra::protocol {

void RemoteKeyboardViewportRestoration::begin(const RemoteViewportState& state) noexcept {
    if (snapshot) return;
    snapshot = state;
    userAdjusted = false;
}

void RemoteKeyboardViewportRestoration::noteUserAdjustment() noexcept {
    if (snapshot) userAdjusted = true;
}

void RemoteKeyboardViewportRestoration::reframe(RemoteSize from, RemoteSize to, RemoteSize remotePixels,
                                                const RemoteViewportSafeInsets& restingInsets) {
    if (!snapshot || !(snapshot->scale() > 1) || !(from.width > 0) || !(from.height > 0)) return;
    const RemotePoint middle =
        snapshot->remotePoint({from.width / 2, from.height / 2}, from, remotePixels);
    snapshot = snapshot->centered(middle, to, remotePixels, restingInsets);
}

RemoteViewportState RemoteKeyboardViewportRestoration::end(const RemoteViewportState& current) noexcept {
    const RemoteViewportState result = snapshot && !userAdjusted ? *snapshot : current;
    snapshot.reset();
    userAdjusted = false;
    return result;
}

}  // namespace lumorra::protocol
