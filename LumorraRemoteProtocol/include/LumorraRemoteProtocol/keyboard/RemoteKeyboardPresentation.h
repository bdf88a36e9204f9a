#pragma once

#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardSurface.h"

#include <cstdint>
#include <variant>

namespace lumorra::protocol {

// Which keyboard the controller shows and when the system keyboard must be asked for or let go.
// `imeRequest` grows each time the system keyboard is newly wanted; a focus request carries it so that
// late answers to an older request are told apart.
struct RemoteKeyboardPresentation {
    bool isOpen = false;
    RemoteKeyboardSurface surface = RemoteKeyboardSurface::ime;
    std::uint64_t imeRequest = 0;
    bool imeShown = false;  // the system keyboard was seen on screen since the last request

    // What to do with the hidden text-capture field that summons the system keyboard.
    struct CaptureCommand {
        struct Focus {
            std::uint64_t request = 0;
            bool operator==(const Focus&) const = default;
        };
        struct None {
            bool operator==(const None&) const = default;
        };
        struct Release {
            bool operator==(const Release&) const = default;
        };

        std::variant<Focus, None, Release> value = None{};

        bool operator==(const CaptureCommand&) const = default;
    };

    bool wantsIme() const noexcept { return isOpen && surface == RemoteKeyboardSurface::ime; }
    bool showsFloatingControls() const noexcept { return !isOpen; }

    // Closes an open keyboard, opens a closed one on the input method.
    void toggleFromUser() noexcept;
    void open() noexcept;
    void close() noexcept;
    // Ignored while closed or for the current surface.
    void select(RemoteKeyboardSurface surface) noexcept;
    // While open on the input method: notes the system keyboard shown; its hiding after it was shown
    // closes the presentation.
    void systemKeyboard(bool visible) noexcept;
    // The capture field lost focus; closes only for the current request.
    void captureFocusLost(std::uint64_t request) noexcept;
    void leftForeground() noexcept;

    // Focus for a request not yet handled while the system keyboard is wanted; release a still focused
    // field when it is not.
    static CaptureCommand captureCommand(bool wantsIme, std::uint64_t request, std::uint64_t handledRequest,
                                         bool captureFocused) noexcept;

    bool operator==(const RemoteKeyboardPresentation&) const = default;
};

}  // namespace lumorra::protocol
