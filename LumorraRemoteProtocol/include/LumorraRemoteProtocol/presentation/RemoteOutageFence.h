#pragma once

#include "LumorraRemoteProtocol/presentation/RemoteOutageToken.h"

#include <optional>

namespace lumorra::protocol {

// Names the current outage, so that only the holder of its token ends it; a late end of an older
// outage is refused. A mutable value kept in its owner's serial context.
class RemoteOutageFence {
public:
    // A fresh random token, now current (replacing any other).
    RemoteOutageToken begin();
    // Clears the current token when it is this one; false (and nothing changes) otherwise.
    bool end(const RemoteOutageToken& token) noexcept;
    // The same as end().
    bool consume(const RemoteOutageToken& token) noexcept { return end(token); }
    bool owns(const RemoteOutageToken& token) const noexcept { return current_ == token; }
    const std::optional<RemoteOutageToken>& current() const noexcept { return current_; }

private:
    std::optional<RemoteOutageToken> current_;
};

}  // namespace lumorra::protocol
