#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraNetwork/local/NetworkLocalConnection.h"

#include <memory>

namespace lumorra::network {

// The server's part of one admitted connection: reads the request line and hands it to the handler. A client
// silent past the request limit is closed unanswered; a line that is too long or no JSON object is answered
// here ("request_too_large", "invalid_request") and closed, and so is a connection the handler does not keep.
// Bytes after the line feed are pushed back for the handler's next read.
core::asio::awaitable<void> serveRequestLine(std::shared_ptr<NetworkLocalHandler> handler,
                                             std::shared_ptr<NetworkLocalConnection> connection, core::Clock& clock);

}  // namespace lumorra::network
