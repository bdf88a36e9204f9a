#pragma once

#include "LumorraRemoteProtocol/clipboard/RemoteClipboardEvent.h"
#include "LumorraRemoteProtocol/text/RemoteChineseFlag.h"

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// The texts of clipboard sync that a controller shows, in English or Simplified Chinese.
struct RemoteClipboardCopy {
    RemoteClipboardCopy() = delete;

    static std::string_view toggleTitle(RemoteChineseFlag chinese) noexcept;
    static std::string_view toggleSubtitle(RemoteChineseFlag chinese) noexcept;
    static std::string_view pasteButton(RemoteChineseFlag chinese) noexcept;
    static std::string_view sending(RemoteChineseFlag chinese) noexcept;
    static std::string_view empty(RemoteChineseFlag chinese) noexcept;

    // The short notice for an event, or none for those that need no notice (availability, a refusal
    // because this side's sync is off, the delivery of an automatic send). `localIsPhone` picks whose
    // clipboard a failed write names.
    static std::optional<std::string_view> notice(const RemoteClipboardEvent& event, RemoteChineseFlag chinese,
                                                  bool localIsPhone);
};

}  // namespace lumorra::protocol
