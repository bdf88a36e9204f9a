#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardPresentation.h"

namespace lumorra::protocol {

void RemoteKeyboardPresentation::toggleFromUser() noexcept {
    if (isOpen) {
        isOpen = false;
    } else {
        isOpen = true;
        ++imeRequest;
    }
    surface = RemoteKeyboardSurface::ime;
    imeShown = false;
}

void RemoteKeyboardPresentation::open() noexcept {
    isOpen = true;
    surface = RemoteKeyboardSurface::ime;
    imeShown = false;
    ++imeRequest;
}

void RemoteKeyboardPresentation::close() noexcept {
    isOpen = false;
    imeShown = false;
}

void RemoteKeyboardPresentation::select(RemoteKeyboardSurface next) noexcept {
    if (!isOpen || next == surface) return;
    surface = next;
    imeShown = false;
    if (next == RemoteKeyboardSurface::ime) ++imeRequest;
}

void RemoteKeyboardPresentation::systemKeyboard(bool visible) noexcept {
    if (!wantsIme()) return;
    if (visible)
        imeShown = true;
    else if (imeShown)
        close();
}

void RemoteKeyboardPresentation::captureFocusLost(std::uint64_t request) noexcept {
    if (wantsIme() && request == imeRequest) close();
}

void RemoteKeyboardPresentation::leftForeground() noexcept { close(); }

RemoteKeyboardPresentation::CaptureCommand RemoteKeyboardPresentation::captureCommand(bool wantsIme,
                                                                                      std::uint64_t request,
                                                                                      std::uint64_t handledRequest,
                                                                                      bool captureFocused) noexcept {
    if (wantsIme) {
        if (request != handledRequest) return {CaptureCommand::Focus{request}};
        return {};
    }
    if (captureFocused) return {CaptureCommand::Release{}};
    return {};
}

}  // namespace lumorra::protocol
