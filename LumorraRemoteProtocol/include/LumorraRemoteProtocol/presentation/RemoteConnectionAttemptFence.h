#pragma once

#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptToken.h"

#include <optional>

namespace lumorra::protocol {

// Holds the current connection attempt, so that a late result of an abandoned attempt is dropped.
// A mutable value: its owner keeps it in its own serial context.
class RemoteConnectionAttemptFence {
public:
    // A fresh random token, now current; a token held before is no longer owned.
    RemoteConnectionAttemptToken begin();
    void invalidate() noexcept { current_.reset(); }
    bool owns(const RemoteConnectionAttemptToken& token) const noexcept { return current_ == token; }
    const std::optional<RemoteConnectionAttemptToken>& current() const noexcept { return current_; }

private:
    std::optional<RemoteConnectionAttemptToken> current_;
};

}  // namespace lumorra::protocol
