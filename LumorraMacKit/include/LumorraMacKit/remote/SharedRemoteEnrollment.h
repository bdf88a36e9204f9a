#pragma once

#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/remote/LiveRemoteEnrollment.h"

namespace lumorra::mackit {

// The method server's one enrolment: the identity store of the signing policy, the enrolment and
// control-plane clients on the shared endpoints and the origin-pinned session, a 20 s poll window.
struct SharedRemoteEnrollment {
    SharedRemoteEnrollment() = delete;

    // Made on the first call (over the runtime of that call) and kept until the process ends.
    static LiveRemoteEnrollment& value(core::Runtime& runtime);
};

}  // namespace lumorra::mackit
