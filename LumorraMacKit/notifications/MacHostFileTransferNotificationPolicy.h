#pragma once

#include "LumorraRemoteMac/files/HostFileTransferTaskFinished.h"
#include "notifications/MacHostFileTransferNotice.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The pure rules of file-transfer notices: merging finished tasks and the texts.
struct MacHostFileTransferNotificationPolicy {
    // A task with no succeeded and no failed item changes nothing. A task of the pending notice's
    // action and direction joins it; any other starts a new notice in its place.
    static std::optional<MacHostFileTransferNotice> merge(std::optional<MacHostFileTransferNotice> pending,
                                                          const host::HostFileTransferTaskFinished& finished,
                                                          const std::string& controllerName);
    static std::string title(const MacHostFileTransferNotice& notice, std::string_view language);
    static std::string body(const MacHostFileTransferNotice& notice, std::string_view language);
    static std::string taskName(const MacHostFileTransferNotice& notice, std::string_view language);
};

}  // namespace lumorra::mackit
