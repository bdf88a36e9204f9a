#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardHeaderCopy.h"

namespace lumorra::protocol {

std::string RemoteKeyboardHeaderCopy::title(RemoteKeyboardSurface surface, bool chinese, RemoteTargetPlatform platform) {
    if (surface == RemoteKeyboardSurface::ime) return chinese ? "输入法" : "IME";
    if (chinese) return "电脑键盘";
    switch (platform) {
        case RemoteTargetPlatform::macOS: return "Mac Keyboard";
        case RemoteTargetPlatform::windows:
        case RemoteTargetPlatform::linux: return "PC Keyboard";
        case RemoteTargetPlatform::unknown: break;
    }
    return "Keyboard";
}

}  // namespace lumorra::protocol
