#pragma once

#include "notifications/MacNetworkNotice.h"
#include "notifications/MacNotificationPoster.h"

#include <functional>
#include <map>
#include <string>

namespace lumorra::mackit {

// Shows peer-network notices. A changed key is posted as "network-key:<device id>" in the changed-key
// category with the context entries, "networkPeerDeviceId" and (when known) "networkPeerKeyId" as its
// userInfo; a first use goes through MacFirstUseNotifier in the language `language` gives. Nothing
// is reported; a refused authorisation or add is dropped.
class MacSystemNetworkNotifier {
public:
    using Context = std::map<std::string, std::string>;

    MacSystemNetworkNotifier(MacNotificationPoster poster, std::function<std::string()> language,
                             Context notificationContext)
        : poster_(std::move(poster)), language_(std::move(language)), context_(std::move(notificationContext)) {}

    void post(const MacNetworkNotice& notice) const;

private:
    MacNotificationPoster poster_;
    std::function<std::string()> language_;
    Context context_;
};

}  // namespace lumorra::mackit
