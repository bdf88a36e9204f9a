#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// Where the host's privacy curtain stands. A reader keeps any other text as it came.
struct RemotePrivacyScreenStatus : RemoteRawText<RemotePrivacyScreenStatus> {
    using RemoteRawText::RemoteRawText;

    static RemotePrivacyScreenStatus off() { return RemotePrivacyScreenStatus("off"); }
    static RemotePrivacyScreenStatus applying() { return RemotePrivacyScreenStatus("applying"); }
    static RemotePrivacyScreenStatus on() { return RemotePrivacyScreenStatus("on"); }
    static RemotePrivacyScreenStatus failed() { return RemotePrivacyScreenStatus("failed"); }
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemotePrivacyScreenStatus> : lumorra::protocol::RemotePrivacyScreenStatus::Hash {};
