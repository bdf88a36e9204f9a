#pragma once

#include "LumorraRemoteProtocol/text/RemoteChineseFlag.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace lumorra::protocol {

// A short notice the controller shows about the privacy screen.
struct RemotePrivacyNotice {
    enum class Kind {
        turnedOff,  // the request to lift the curtain took effect
        releasedLocally,
        captureExclusionUnavailable,
        displayUncovered,
        lockOnEndUnconfirmed,
        muteUnavailable,
        // Raised by the controller app itself.
        updateRequired,
        supportUnknown,
        controlNotReady,
        noResponse,
    };

    Kind kind = Kind::turnedOff;

    // The notice for a host reason text; none for no reason and for any other text ("screen_locked"
    // included).
    static std::optional<RemotePrivacyNotice> forReason(const std::optional<std::string_view>& reason);

    // Only `turnedOff` carries an undo button.
    bool offersUndo() const noexcept { return kind == Kind::turnedOff; }
    // How long the notice stays on screen.
    std::chrono::seconds duration() const noexcept { return std::chrono::seconds(offersUndo() ? 3 : 4); }

    // In English, or in Simplified Chinese when `chinese`. `updateRequired` names the Mac only when
    // the host's platform text reads as macOS.
    std::string_view text(RemoteChineseFlag chinese, const std::optional<std::string_view>& platform) const;
    // The title of the undo button.
    static std::string_view undoTitle(RemoteChineseFlag chinese) noexcept;

    bool operator==(const RemotePrivacyNotice&) const = default;
};

// The case name.
std::string_view toWireText(RemotePrivacyNotice::Kind kind) noexcept;

}  // namespace lumorra::protocol
