#pragma once

#include "LumorraMacKit/privacy/HostLocalPrivacyService.h"
#include "LumorraPlatform/defaults/UserDefaults.h"

#include <functional>
#include <optional>
#include <string>

namespace lumorra::mackit {

// Where change reports of local privacy go, with an error code or none; called on the main context.
using NativeLocalPrivacyReporter = std::function<void(std::optional<std::string> error)>;

// What the local-privacy methods run on; the method server shuts it down at the end of its input.
class NativeLocalPrivacyBackend {
public:
    virtual ~NativeLocalPrivacyBackend() = default;

    // Where the language and the skip-confirm flag live.
    virtual platform::UserDefaults& defaults() = 0;
    // The mode and the release hotkey.
    virtual HostLocalPrivacyService& privacy() = 0;

    // Sends change reports to `changed` from now on; the first call also observes the change
    // notification and registers the enter hotkey. Throws NativeFailure "local_privacy_hotkey_failed"
    // when the hotkey cannot be registered, and then nothing stays installed.
    virtual void install(NativeLocalPrivacyReporter changed) = 0;
    // Stops observing, forgets the reporter and leaves the mode with the reason "helper_eof". The
    // enter hotkey stays registered.
    virtual void shutdown() = 0;
};

}  // namespace lumorra::mackit
