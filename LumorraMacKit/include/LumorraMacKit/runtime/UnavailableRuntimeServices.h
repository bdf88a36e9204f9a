#pragma once

#include "LumorraMacKit/runtime/MacLaunchAtLoginServing.h"
#include "LumorraMacKit/runtime/MacRemoteHostStatusStoring.h"

namespace lumorra::mackit {

// The main application's open-at-login registration until the job supervisor's exists: registering
// fails with "launch_at_login_unavailable".
class UnavailableMacLaunchAtLoginService final : public MacLaunchAtLoginServing {
public:
    void registerMainApp() override;
};

// The host status file until its store exists: writing fails with "remote_host_status_unavailable".
class UnavailableMacRemoteHostStatusStore final : public MacRemoteHostStatusStoring {
public:
    void write(const protocol::RemoteHostPublishedStatus& status) override;
};

}  // namespace lumorra::mackit
