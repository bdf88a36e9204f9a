#pragma once

#include "LumorraMacKit/runtime/MacLaunchAtLoginServing.h"

namespace lumorra::mackit {

// The main application's open-at-login registration until the job supervisor's exists: registering
// fails with "launch_at_login_unavailable".
class UnavailableMacLaunchAtLoginService final : public MacLaunchAtLoginServing {
public:
    void registerMainApp() override;
};

}  // namespace lumorra::mackit
