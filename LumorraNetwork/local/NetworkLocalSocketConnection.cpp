/*
 * Reads, writes and closes one accepted local socket. Reading, writing and ending the output hop
 * to the connection's strand, which guards the socket, the read flag and the write lock without a
 * mutex; the pushed-back bytes have a mutex, because pushBack runs on its caller's thread. Writers
 * queue on a coroutine lock, and the end of output takes the same lock. close() sets its flag at
 * once but closes the socket later on the strand, so the steps there check the flag.
 */
#include "local/NetworkLocalSocketConnection.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraNetwork/local/NetworkLocalError.h"
#include "LumorraNetwork/local/NetworkLocalPolicy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>
#include <cerrno>

namespace lumorra::network {

namespace asio = core::asio;

namespace {

constexpr std::size_t readBytes = 65'536;

// What a stall past the write limit throws; the write under way is cancelled first.
struct Stalled final : std::exception {
    const char* what() const noexcept override { return "write stalled"; }
};

}  // namespace

std::shared_ptr<NetworkLocalSocketConnection> NetworkLocalSocketConnection::make(Socket socket, std::uint32_t peerUID,
                                                                                 core::Clock& clock) {
    // shared_from_this() needs an object that a shared_ptr already owns.
    return std::make_shared<NetworkLocalSocketConnection>(MadeByMake{}, std::move(socket), peerUID, clock);
}

NetworkLocalSocketConnection::NetworkLocalSocketConnection(MadeByMake, Socket socket, std::uint32_t peerUID,
                                                           core::Clock& clock)
    : socket_(std::move(socket)), strand_(socket_.get_executor()), peerUID_(peerUID), clock_(clock) {}

// The socket closes with the object; a close() before has closed it once already.
NetworkLocalSocketConnection::~NetworkLocalSocketConnection() = default;

void NetworkLocalSocketConnection::pushBack(Bytes data) {
    if (data.empty()) return;
    std::scoped_lock lock(mutex_);
    // Older leftover goes after the new bytes: with "cd" kept, pushing back "ab" makes the next
    // read return "abcd".
    data.insert(data.end(), leftover_.begin(), leftover_.end());
    leftover_ = std::move(data);
}

asio::awaitable<std::optional<NetworkLocalConnection::Bytes>> NetworkLocalSocketConnection::readChunk() {
    return core::call(strand_, [self = shared_from_this()] { return self->readHere(); });
}

asio::awaitable<std::optional<NetworkLocalConnection::Bytes>> NetworkLocalSocketConnection::readHere() {
    {
        // The block releases the mutex before the co_await below, which may resume on another
        // thread. Pushed-back bytes are handed out even after close().
        std::scoped_lock lock(mutex_);
        if (!leftover_.empty()) co_return std::exchange(leftover_, {});
    }
    if (closed_) co_return std::nullopt;
    // Only the request reader, then the connection's one owner, reads: two at once would split the input.
    assert(!reading_ && "a second reader on a local connection");
    reading_ = true;
    Bytes buffer(readBytes);
    auto [error, count] = co_await socket_.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    reading_ = false;
    // A close() during the wait shows up as an error or only as the flag; both count as the end of
    // input, and bytes that arrived meanwhile are dropped.
    if (closed_ || error == asio::error::eof || error == asio::error::operation_aborted ||
        error == asio::error::bad_descriptor) {
        co_return std::nullopt;
    }
    if (error) throw NetworkLocalError::socket(error.value());
    if (count == 0) co_return std::nullopt;
    buffer.resize(count);
    co_return buffer;
}

asio::awaitable<void> NetworkLocalSocketConnection::lockWrites() {
    // unlockWrites clears the flag before the woken writer resumes, so another may take the lock
    // first; the loop makes the loser queue again.
    while (writing_) {
        auto turn = std::make_shared<core::Promise<std::monostate>>();
        writeWaiters_.push_back(turn);
        co_await turn->get();
    }
    writing_ = true;
}

void NetworkLocalSocketConnection::unlockWrites() {
    writing_ = false;
    if (writeWaiters_.empty()) return;
    const auto next = writeWaiters_.front();
    writeWaiters_.pop_front();
    next->setValue({});
}

asio::awaitable<void> NetworkLocalSocketConnection::write(Bytes data) {
    return core::call(strand_, [self = shared_from_this(), data = std::move(data)]() mutable {
        return self->writeHere(std::move(data));
    });
}

asio::awaitable<void> NetworkLocalSocketConnection::writeHere(Bytes data) {
    co_await lockWrites();
    std::exception_ptr failure;
    try {
        std::size_t done = 0;
        // One call may take only a part: if 60 of 100 bytes go, done is 60 and the next call
        // offers the other 40. Empty data sends nothing.
        while (done < data.size()) {
            if (closed_) throw NetworkLocalError::closed();
            // Each call returns once some bytes went; only a stall of the whole limit fails. Asio sends with
            // MSG_NOSIGNAL, so a peer gone mid-write is an EPIPE here, never a SIGPIPE.
            asio::awaitable<std::size_t> sending =
                socket_.async_write_some(asio::buffer(data.data() + done, data.size() - done), asio::use_awaitable);
            std::size_t sent = 0;
            try {
                sent = co_await core::withTimeout(std::move(sending), NetworkLocalPolicy::writeStallLimit, clock_,
                                                  std::make_exception_ptr(Stalled{}));
            } catch (const Stalled&) {
                throw NetworkLocalError::writeStalled();
            } catch (const boost::system::system_error& error) {
                // close() makes the pending write fail with a socket error; the flag tells that
                // from a real failure.
                if (closed_) throw NetworkLocalError::closed();
                throw NetworkLocalError::socket(error.code().value());
            }
            // Without progress the loop would never end.
            if (sent == 0) throw NetworkLocalError::socket(EIO);
            done += sent;
        }
    } catch (...) {
        // Held until the lock is released, so a failed write still lets the next writer go.
        failure = std::current_exception();
    }
    unlockWrites();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> NetworkLocalSocketConnection::finishWriting() {
    return core::call(strand_, [self = shared_from_this()] { return self->finishHere(); });
}

asio::awaitable<void> NetworkLocalSocketConnection::finishHere() {
    // Waits its turn so that the shutdown does not cut off a write under way; reading stays open.
    co_await lockWrites();
    if (!closed_) {
        boost::system::error_code ignored;
        socket_.shutdown(Socket::shutdown_send, ignored);
    }
    unlockWrites();
}

void NetworkLocalSocketConnection::close() {
    // Only the first call posts the close, and the posted task keeps the object alive until it has
    // run.
    if (closed_.exchange(true)) return;
    // On the socket's strand: a waiting read or write ends there.
    asio::post(strand_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

}  // namespace lumorra::network
