#pragma once

#include "LumorraRemoteProtocol/controller/RemoteViewportSafeInsets.h"
#include "LumorraRemoteProtocol/controller/RemoteViewportState.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

#include <optional>

namespace lumorra::protocol {

// Brings back the zoom and pan from before the keyboard when it closes, unless the user zoomed or
// panned while it was up.
struct RemoteKeyboardViewportRestoration {
    std::optional<RemoteViewportState> snapshot;
    bool userAdjusted = false;

    // Takes the snapshot once; a second begin keeps the first.
    void begin(const RemoteViewportState& state) noexcept;
    void noteUserAdjustment() noexcept;
    // For a viewport that changes size from `from` to `to` while the keyboard is up: a zoomed snapshot
    // keeps the remote point that was at the centre of `from` in the middle of `to`.
    void reframe(RemoteSize from, RemoteSize to, RemoteSize remotePixels, const RemoteViewportSafeInsets& restingInsets);
    // The snapshot unless the user adjusted (or there is none), else `current`; clears the snapshot.
    RemoteViewportState end(const RemoteViewportState& current) noexcept;

    bool operator==(const RemoteKeyboardViewportRestoration&) const = default;
};

}  // namespace lumorra::protocol
