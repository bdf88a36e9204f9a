/*
 * Runs private steps of the engine for tests by posting lambdas to its strand through core::call,
 * so a test reads and changes state without racing the engine's own coroutines. Tests usually seed
 * records first, then attach a link or call one primitive and look at the result. The lambdas
 * capture their arguments by value because they may run after the helper has returned. Most also
 * share ownership of the engine, but the two waiting helpers hold a bare pointer so that a pending
 * wait does not keep it alive.
 */
#pragma once

#include "LumorraRemoteProtocol/transfer/RemoteFileTransferEngine.h"

#include "LumorraCore/async/Call.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// Reaches the engine's private steps from tests: seeds the records that the transfer operations would
// make, and runs the reply, listing and sending primitives on the engine's strand.
class RemoteFileTransferEngineTestAccess {
public:
    using Engine = RemoteFileTransferEngine;
    using Reply = Engine::Reply;
    using ListResult = Engine::ListResult;
    using SendOutcome = Engine::SendOutcome;

    // Writes the record and its place in the order in one strand step, and neither starts the pump
    // nor sends a notice, so the transfer rests in the given state until the test does something.
    // Use an id once: a second call would replace the record but list the id twice in the order.
    static core::asio::awaitable<void> addOutgoing(std::shared_ptr<Engine> engine, RemoteFileTransferItem item,
                                                   std::filesystem::path source = {},
                                                   bool removeAfterTransfer = false) {
        return core::call(engine->strand(), [engine, item, source, removeAfterTransfer]() -> core::asio::awaitable<void> {
            Engine::Outgoing record{item, source, removeAfterTransfer};
            engine->order_.push_back(item.id);
            engine->outgoing_.insert_or_assign(item.id, std::move(record));
            co_return;
        });
    }

    static core::asio::awaitable<void> addIncoming(std::shared_ptr<Engine> engine, RemoteFileTransferItem item,
                                                   bool fetched = false) {
        return core::call(engine->strand(), [engine, item, fetched]() -> core::asio::awaitable<void> {
            Engine::Incoming record{item};
            // Marks the transfer as one this side asked for, with the item's name as the path
            // under downloads. A Reject from the peer is then an answer to that fetch.
            if (fetched) record.fetch = Engine::Incoming::Fetch{RemoteFileRoot::downloads(), {item.name}};
            engine->order_.push_back(item.id);
            engine->incoming_.insert_or_assign(item.id, std::move(record));
            co_return;
        });
    }

    // Handles a message as if it had been received, also one the wire codec would refuse.
    static core::asio::awaitable<void> handle(std::shared_ptr<Engine> engine, RemoteFileMessage message) {
        return core::call(engine->strand(), [engine, message]() { return Engine::handle(engine, message); });
    }

    static core::asio::awaitable<Reply> awaitReply(std::shared_ptr<Engine> engine, core::Uuid id,
                                                   core::Duration timeout) {
        // A captured shared_ptr could keep the engine alive through the wait, and a test that
        // drops its last reference would never see it go. In return the caller must hold its own
        // reference until the strand has run the lambda.
        Engine* raw = engine.get();
        // Holds the engine only until the wait is registered.
        return core::call(raw->strand(), [raw, id, timeout]() { return raw->awaitReply(id, timeout); });
    }

    static core::asio::awaitable<ListResult> awaitListing(std::shared_ptr<Engine> engine, core::Uuid requestId) {
        // A bare pointer for the same reason as in awaitReply, with the same duty on the caller.
        Engine* raw = engine.get();
        return core::call(raw->strand(), [raw, requestId]() { return raw->awaitListing(requestId); });
    }

    // Queues the messages in one step on the strand, all under the epoch of that moment.
    static core::asio::awaitable<void> queue(std::shared_ptr<Engine> engine, std::vector<RemoteFileMessage> messages) {
        return core::call(engine->strand(), [engine, messages]() -> core::asio::awaitable<void> {
            for (const auto& message : messages) engine->queue(message);
            co_return;
        });
    }

    // Lets a test remember a link binding and later offer its number to sendFrame, when a newer
    // binding has taken over.
    static core::asio::awaitable<std::uint64_t> epoch(std::shared_ptr<Engine> engine) {
        return core::call(engine->strand(),
                          [engine]() -> core::asio::awaitable<std::uint64_t> { co_return engine->linkEpoch_; });
    }

    // The epoch comes from the caller and is not read here, so a frame can be sent in the name of
    // a binding that has already ended.
    static core::asio::awaitable<SendOutcome> sendFrame(std::shared_ptr<Engine> engine, std::vector<std::uint8_t> frame,
                                                        std::uint64_t epoch) {
        return core::call(engine->strand(), [engine, frame, epoch]() { return Engine::sendFrame(engine, frame, epoch); });
    }

    static core::asio::awaitable<void> schedulePump(std::shared_ptr<Engine> engine) {
        return core::call(engine->strand(), [engine]() -> core::asio::awaitable<void> {
            engine->schedulePump();
            co_return;
        });
    }

    // The stored digest of an outgoing transfer.
    static core::asio::awaitable<std::optional<std::string>> digestOf(std::shared_ptr<Engine> engine, core::Uuid id) {
        // An unknown id makes at() throw std::out_of_range, which ends the test's await with that
        // error.
        return core::call(engine->strand(), [engine, id]() -> core::asio::awaitable<std::optional<std::string>> {
            co_return engine->outgoing_.at(id).sha256;
        });
    }

    // Puts a finished outgoing transfer back in the queue, as a retry does, and starts the pump.
    static core::asio::awaitable<void> requeue(std::shared_ptr<Engine> engine, core::Uuid id) {
        // Clears what the last run left behind before the pump is scheduled: its token, a cancel
        // request, the byte count and a reply that came early, which the new run would otherwise
        // take for its own. The stored digest is left as it is, and the transfer keeps its place
        // in the order. The id must belong to an outgoing transfer.
        return core::call(engine->strand(), [engine, id]() -> core::asio::awaitable<void> {
            auto& record = engine->outgoing_.at(id);
            record.runToken.reset();
            record.cancelRequested = false;
            record.item.transferred = 0;
            record.item.state = RemoteFileTransferState::queued();
            engine->earlyReplies_.erase(id);
            engine->changeNotice();
            engine->schedulePump();
            co_return;
        });
    }

    // Asks for a progress notice exactly as a running transfer would; whether one goes out depends
    // on the engine's throttling, which the test steers through the clock.
    static core::asio::awaitable<void> progressNotice(std::shared_ptr<Engine> engine) {
        return core::call(engine->strand(), [engine]() -> core::asio::awaitable<void> {
            engine->progressNotice();
            co_return;
        });
    }
};

}  // namespace lumorra::protocol
