/*
 * Sends a JSON object as one line in a single write, and reads a connection as a sequence of
 * chunks that holds it only weakly.
 */
#include "LumorraNetwork/local/NetworkLocalConnection.h"

#include "LumorraCore/json/CanonicalJson.h"

namespace lumorra::network {

core::asio::awaitable<void> NetworkLocalConnection::sendLine(const nlohmann::json& object) {
    std::string text = core::writeCanonicalJson(object);
    text.push_back('\n');
    Bytes line(text.begin(), text.end());
    co_await write(std::move(line));
}

core::asio::awaitable<std::optional<NetworkLocalConnection::Bytes>> NetworkLocalByteSequence::next() {
    if (ended_) co_return std::nullopt;
    const std::shared_ptr<NetworkLocalConnection> connection = connection_.lock();
    std::optional<NetworkLocalConnection::Bytes> chunk;
    if (connection) chunk = co_await connection->readChunk();
    // A vanished connection and the end of input both land here; later calls return nullopt
    // without another read.
    if (!chunk) {
        ended_ = true;
        connection_.reset();
    }
    co_return chunk;
}

}  // namespace lumorra::network
