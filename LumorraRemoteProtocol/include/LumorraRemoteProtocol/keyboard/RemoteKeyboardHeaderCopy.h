#pragma once

#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardSurface.h"
#include "LumorraRemoteProtocol/wire/RemoteTargetPlatform.h"

#include <string>

namespace lumorra::protocol::RemoteKeyboardHeaderCopy {

// The title of the keyboard's header: "电脑键盘" or "Mac Keyboard", "PC Keyboard" (windows, linux),
// "Keyboard" (unknown) for the computer keyboard; "输入法" or "IME" for the input method.
std::string title(RemoteKeyboardSurface surface, bool chinese, RemoteTargetPlatform platform);

}  // namespace lumorra::protocol::RemoteKeyboardHeaderCopy
