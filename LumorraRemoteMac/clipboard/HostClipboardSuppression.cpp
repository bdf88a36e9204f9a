#include "LumorraRemoteMac/clipboard/HostClipboardSuppression.h"

namespace lumorra::host {

HostClipboardSuppression& HostClipboardSuppression::shared() {
    static auto* instance = new HostClipboardSuppression();
    return *instance;
}

std::int64_t HostClipboardSuppression::begin() {
    std::scoped_lock lock(mutex_);
    ++active_;
    return ++epoch_;
}

void HostClipboardSuppression::end(std::int64_t) {
    std::scoped_lock lock(mutex_);
    if (active_ > 0) --active_;
    ++epoch_;
}

HostClipboardSuppression::Snapshot HostClipboardSuppression::snapshot() const {
    std::scoped_lock lock(mutex_);
    return Snapshot{active_ > 0, epoch_};
}

}  // namespace lumorra::host
