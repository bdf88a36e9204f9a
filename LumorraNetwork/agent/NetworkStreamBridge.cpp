#include "LumorraNetwork/agent/NetworkStreamBridge.h"

#include "LumorraCore/async/AsyncError.h"

#include <optional>
#include <string>
#include <utility>

namespace lumorra::network {

namespace asio = core::asio;
using Bytes = NetworkLocalConnection::Bytes;
using Connection = std::shared_ptr<NetworkLocalConnection>;
using Stream = std::shared_ptr<NetworkStream>;

namespace {

// Failing the stream tells the peer; it does nothing on a stream that already ended.
asio::awaitable<void> failStream(Stream stream) {
    std::string code = "stream_closed";
    try {
        co_await stream->fail(std::move(code));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

// One direction: chunks from `read` to `write` until the source ends, which `finish` passes on (true), or a
// read or write fails (false). `counted` hears each chunk written.
template <class Read, class Write, class Finish>
asio::awaitable<bool> carry(Read read, Write write, Finish finish, NetworkStreamBridge::Counted counted) {
    for (;;) {
        std::optional<Bytes> chunk;
        try {
            chunk = co_await read();
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
            co_return false;
        }
        if (!chunk) {
            try {
                co_await finish();
            } catch (const std::exception& error) {
                if (core::isCancellation(error)) throw;
            }
            co_return true;
        }
        const auto length = static_cast<std::int64_t>(chunk->size());
        bool failed = false;
        try {
            co_await write(std::move(*chunk));
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
            failed = true;
        }
        if (failed) co_return false;
        co_await counted(length);
    }
}

// Each direction's carrying: a cancellation by the pumps' owner closes the client's connection, which ends the
// other direction too; the stream goes with its session.
template <class Read, class Write, class Finish>
asio::awaitable<bool> carryOrClose(Connection connection, Read read, Write write, Finish finish,
                                   NetworkStreamBridge::Counted counted) {
    try {
        co_return co_await carry(std::move(read), std::move(write), std::move(finish), std::move(counted));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) connection->close();
        throw;
    }
}

asio::awaitable<void> toPeer(Connection connection, Stream stream, NetworkStreamBridge::Counted counted) {
    NetworkLocalByteSequence bytes(connection);
    auto read = [&bytes] { return bytes.next(); };
    auto write = [stream](Bytes chunk) { return stream->write(std::move(chunk)); };
    // The client is done sending; the connection stays open for the other direction.
    auto finish = [stream] { return stream->finish(); };
    const bool ended =
        co_await carryOrClose(connection, std::move(read), std::move(write), std::move(finish), std::move(counted));
    if (ended) co_return;
    co_await failStream(stream);
    connection->close();
}

asio::awaitable<void> toClient(Connection connection, Stream stream, NetworkStreamBridge::Counted counted) {
    auto read = [stream] { return stream->read(); };
    auto write = [connection](Bytes chunk) { return connection->write(std::move(chunk)); };
    // The peer is done sending: the client reads the end while it may still send.
    auto finish = [connection] { return connection->finishWriting(); };
    const bool ended =
        co_await carryOrClose(connection, std::move(read), std::move(write), std::move(finish), std::move(counted));
    if (ended) co_return;
    connection->close();
    co_await failStream(stream);
}

}  // namespace

void NetworkStreamBridge::start(NetworkStreamPumps& pumps, Connection connection, Stream stream, Counted sent,
                                Counted received) {
    pumps.spawn([connection, stream, sent = std::move(sent)] { return toPeer(connection, stream, sent); });
    pumps.spawn([connection = std::move(connection), stream = std::move(stream), received = std::move(received)] {
        return toClient(connection, stream, received);
    });
}

}  // namespace lumorra::network
