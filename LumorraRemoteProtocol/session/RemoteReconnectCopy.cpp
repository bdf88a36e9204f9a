/*
 * Supplies the reconnect messages in Chinese or English, one for while attempts go on and one for
 * when they have run out. The views point to string literals and stay valid for the whole run.
 */
#include "LumorraRemoteProtocol/session/RemoteReconnectCopy.h"

namespace lumorra::protocol {

std::string_view RemoteReconnectCopy::progress(std::int64_t, std::int64_t, bool chinese) noexcept {
    return chinese ? "尚未建立直连，正在继续尝试\u2026" : "Direct connection not established yet. Still trying\u2026";
}

std::string_view RemoteReconnectCopy::exhausted(bool chinese) noexcept {
    return chinese ? "连不上这台电脑。请在电脑上打开 Lumorra 后点重试。同一 Wi-Fi 会更快。"
                   : "Could not reach this computer. Open Lumorra on the computer, then retry. Same Wi-Fi is faster.";
}

}  // namespace lumorra::protocol
