#pragma once

#include "LumorraPlatform/input/SecureInputProbe.h"

#include <string>

namespace lumorra::platform {

// X11 has no secure-entry switch; password prompts (pinentry, keyrings, polkit) hold an active keyboard
// grab instead. So input counts as secure while another client holds the keyboard: a grab of the root
// is tried and answered AlreadyGrabbed (a grab that succeeds is released and synced at once). Menus
// and combo lists grab too: while a mapped window is a popup menu, dropdown menu or combo, the answer
// is false without trying. Uses the calling thread's connection, which owns no window.
class XSecureInputProbe final : public SecureInputProbe {
public:
    explicit XSecureInputProbe(std::string displayName);

    bool secureInputEnabled() override;

private:
    std::string displayName_;
};

}  // namespace lumorra::platform
