#pragma once

#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/remote/NativeRemoteEnrolling.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraPlatform/defaults/UserDefaults.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace lumorra::mackit {

// "remote.bootstrap", "remote.cancel", "remote.setPaused" and "remote.state": enrolling this Mac as a
// remote host of the signed-in account, and the user's pause switch with the permission-guidance flag in
// the defaults domain the agent processes share.
class RemoteMethods {
public:
    // Asked anew by every "remote.bootstrap" and "remote.cancel" (never by the other two); what it gives
    // must outlive the calls.
    using EnrollmentSource = std::function<NativeRemoteEnrolling&()>;

    static constexpr std::string_view pausedByUserKey = "lumorra.remoteAccess.pausedByUser";
    static constexpr std::size_t maximumTokenBytes = 16'384;
    // User-perceived characters.
    static constexpr std::size_t maximumAccountIdentifierCharacters = 256;

    // SharedRemoteEnrollment over `runtime`, made on first use, and the standard defaults.
    static NativeMethodTable handlers(core::Runtime& runtime);
    static NativeMethodTable handlers(EnrollmentSource enrollment, std::shared_ptr<platform::UserDefaults> defaults);
};

}  // namespace lumorra::mackit
