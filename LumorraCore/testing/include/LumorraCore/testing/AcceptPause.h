#pragma once

#include "LumorraCore/async/Asio.h"

#include <boost/system/error_code.hpp>

namespace lumorra::testing {

// For the accept loops of test servers: whether to accept again after the accept failed with `error`. Only
// the server's own end (the acceptor closed, or its wait aborted) stops the loop; any other failure (out
// of descriptors, say, while the queued connection keeps the listener readable) waits a few milliseconds
// on the running executor first, so the loop neither spins nor gives up.
core::asio::awaitable<bool> acceptsAgainAfter(boost::system::error_code error, bool acceptorOpen);

}  // namespace lumorra::testing
