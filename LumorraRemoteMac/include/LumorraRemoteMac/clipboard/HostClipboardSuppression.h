#pragma once

#include <cstdint>
#include <mutex>

namespace lumorra::host {

// Windows in which host components change the clipboard for their own purposes: the clipboard watch
// notices those changes but reports them as quiet, so they are never synced. Any thread may call.
class HostClipboardSuppression {
public:
    struct Snapshot {
        bool active = false;  // at least one window is open
        std::int64_t epoch = 0;
        bool operator==(const Snapshot&) const = default;
    };

    // The process's one instance, created on first use and never freed.
    static HostClipboardSuppression& shared();

    // Opens a window and answers the new epoch as its token.
    std::int64_t begin();
    // Closes a window. The token is not examined; an end without a begin leaves `active` at 0 but
    // still moves the epoch.
    void end(std::int64_t token);
    Snapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    std::int64_t active_ = 0;
    std::int64_t epoch_ = 0;
};

}  // namespace lumorra::host
