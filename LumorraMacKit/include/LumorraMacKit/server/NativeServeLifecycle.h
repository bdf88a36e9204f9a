#pragma once

#include <functional>
#include <memory>

namespace lumorra::mackit {

class NativeLocalPrivacyBackend;

// The app-owned background jobs of the agent-bridge service manager, as serve mode drives them.
class NativeBridgeJobs {
public:
    virtual ~NativeBridgeJobs() = default;

    // Whether the app owns the bridge jobs (LUMORRA_APP_OWNS_BRIDGES is "1").
    virtual bool enabled() const = 0;
    // Once at start: brings the jobs of the user's home into the layout `enabled` calls for. Throws
    // when that fails.
    virtual void migrate() = 0;
    // At the end of input: sets input-closed and closing together under the bridge-job lock.
    virtual void markInputClosed() = 0;
    // Stops the jobs for the quit, without restoring on failure and without a time-out. True at once
    // when not enabled; false when stopping failed or an installation or another shutdown is running.
    virtual bool shutdown() = 0;
};

// What serve mode starts and stops around the method server. Each part belongs to its own
// subsystem and is filled in once that exists; a missing part is skipped, so missing bridge jobs
// count as not enabled. Every step runs on the main context.
struct NativeServeLifecycle {
    std::shared_ptr<NativeBridgeJobs> bridgeJobs;
    // Releases the ring's text-input lease and starts the device's shutdown without waiting for it.
    std::function<void()> shutdownRing;
    // Shuts the live dictation capability down, if there is one, and drops it.
    std::function<void()> shutdownDictation;
    // Leaves local privacy mode with the reason "helper_eof".
    std::shared_ptr<NativeLocalPrivacyBackend> localPrivacy;

    // The bridge-job migration; false when it threw (serving goes on).
    bool start() const;
    // The end-of-input marker.
    void endOfInput() const;
    // The shutdown steps in order (bridge jobs, ring, dictation, local privacy); the exit status,
    // 0, or 1 when the bridge-job shutdown failed.
    int shutdown() const;
};

}  // namespace lumorra::mackit
