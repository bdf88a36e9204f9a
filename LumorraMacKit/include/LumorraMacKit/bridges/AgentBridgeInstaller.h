#pragma once

#include "LumorraMacKit/bridges/AgentBridgeInstallFailure.h"

#include <exception>

namespace lumorra::mackit {

// The bridge installer. Its routing to the job owners comes with its front end; what every caller
// shares is how any error becomes an install failure.
class AgentBridgeInstaller {
public:
    // An install failure as it is; a service manager error by its case; a file-system error by its
    // domain and code (a Cocoa error falling back to its underlying one); anything else
    // processFailed(-1, "").
    static AgentBridgeInstallFailure serviceFailure(const std::exception_ptr& error);
};

}  // namespace lumorra::mackit
