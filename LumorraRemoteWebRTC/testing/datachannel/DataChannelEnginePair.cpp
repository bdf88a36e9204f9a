/*
 * Runs two native data-channel engines against each other in one process and keeps what each side
 * observed. Engine events enter Shared::handle, which passes local candidates to the opposite
 * engine, checks arriving bytes against a computed pattern, echoes where asked and wakes senders
 * held up by back-pressure. The caller's thread works through blocking calls: connect first, then
 * sendPattern and the queries, which read the same Shared state under its mutex. That mutex is
 * released before anything is awaited or spawned, so a slow engine call does not block the other
 * side's events.
 */
#include "LumorraRemoteWebRTC/testing/datachannel/DataChannelEnginePair.h"

#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace lumorra::webrtc::testing {

namespace asio = core::asio;
using Event = DataChannelEngineEvent;

namespace {

// Makes each byte a function of its stream offset, so a receiver can check data without holding a
// copy. Folding in the higher offset bytes keeps neighbouring 256-byte blocks different: offset 0
// gives 0x5A, offset 256 gives 0 ^ 1 ^ 0x5A = 0x5B. The sequence repeats after 2^24 bytes.
std::uint8_t patternByte(std::uint64_t offset) {
    return static_cast<std::uint8_t>(offset ^ (offset >> 8) ^ (offset >> 16) ^ 0x5A);
}

std::vector<std::uint8_t> patternBytes(std::uint64_t offset, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = patternByte(offset + i);
    return bytes;
}

std::filesystem::path makeTemporaryFolder() {
    // mkdtemp writes the final name over the X's in this buffer, so it has to be a mutable string,
    // and the same buffer is then returned.
    auto pattern = (std::filesystem::temp_directory_path() / "lumorra-datachannel-pair-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder for the engine pair");
    return pattern;
}

using Lows = core::Mailbox<std::monostate>;

// Takes the mailbox by value so the coroutine frame keeps it alive while the wait is pending.
asio::awaitable<void> receiveLow(std::shared_ptr<Lows> lows) { co_await lows->receive(); }

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Runs detached, so it owns the engine and the candidate itself, and no caller is there to take an
// exception.
asio::awaitable<void> addCandidate(std::shared_ptr<NativeDataChannelEngine> engine, protocol::RemoteICECandidate candidate) {
    try {
        co_await engine->addRemoteCandidate(std::move(candidate));
    } catch (const std::exception&) {
        // The other side closed meanwhile.
    }
}

// Sends the pattern range [start, start + total) and counts the refusals. The last message is cut
// to what remains: 10 bytes in messages of 4 go out as 4, 4 and 2. messageBytes has to be above
// zero for the offset to advance.
asio::awaitable<std::uint64_t> sendLoop(std::shared_ptr<NativeDataChannelEngine> engine, std::shared_ptr<Lows> lows,
                                        std::string label, std::uint64_t start, std::uint64_t total,
                                        std::size_t messageBytes) {
    std::uint64_t waits = 0;
    const std::uint64_t end = start + total;
    for (std::uint64_t offset = start; offset < end;) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(messageBytes, end - offset));
        // Built anew on each attempt, because the previous vector was moved into send.
        std::vector<std::uint8_t> data = patternBytes(offset, size);
        bool refused = false;
        try {
            co_await engine->send(std::move(data), label);
            // Moves on only after send returned, so a refused message is retried from the same
            // byte.
            offset += size;
        } catch (const protocol::TerminalWireError& error) {
            if (error.kind() != protocol::TerminalWireFault::backpressure) throw;
            // co_await is not allowed inside a catch block, so the refusal is only noted here and
            // waited out below.
            refused = true;
        }
        if (refused) {
            ++waits;
            // The pause lets the loop retry even when no low signal arrives.
            co_await core::race(receiveLow(lows), pause(std::chrono::milliseconds(20)));
        }
    }
    co_return waits;
}

// Gives up quietly when the engine is gone. A send that throws, on back-pressure too, loses that
// echo without a retry.
asio::awaitable<void> echoBack(std::weak_ptr<NativeDataChannelEngine> weak, std::vector<std::uint8_t> data,
                               std::string label) {
    const auto engine = weak.lock();
    if (!engine) co_return;
    try {
        co_await engine->send(std::move(data), std::move(label));
    } catch (const std::exception&) {
    }
}

}  // namespace

// What the engines' handlers reach; they hold it, so a late event never finds it gone.
struct DataChannelEnginePair::Shared {
    struct Side {
        std::vector<Event> events;
        std::map<std::string, Received> received;
        std::map<std::string, std::shared_ptr<Lows>> lows;
        std::map<std::string, std::uint64_t> sent;  // the pattern continues where the last send ended
        std::set<std::string> echoes;
        // Weak, because the engines are handed handlers that own Shared; strong pointers here
        // could make an ownership cycle.
        std::weak_ptr<NativeDataChannelEngine> self;
        std::weak_ptr<NativeDataChannelEngine> other;
    };

    // The mailbox is created by whoever asks first, the sender here or the low signal in handle,
    // so both end up with the same one.
    std::shared_ptr<Lows> lowsOf(int side, const std::string& label) {
        std::scoped_lock lock(mutex);
        auto& lows = sides[side].lows[label];
        if (!lows) lows = std::make_shared<Lows>();
        return lows;
    }

    // Works in two phases: under the mutex it updates the side's records and notes what to do, and
    // after the unlock it does it. The event is taken by value, so it stays valid across the
    // await.
    asio::awaitable<void> handle(int side, Event event, asio::any_io_executor pool) {
        std::optional<protocol::RemoteICECandidate> forward;
        std::shared_ptr<NativeDataChannelEngine> other;
        std::shared_ptr<Lows> low;
        bool echo = false;
        std::weak_ptr<NativeDataChannelEngine> self;
        {
            std::scoped_lock lock(mutex);
            Side& mine = sides[side];
            if (auto* message = std::get_if<Event::Message>(&event.value)) {
                Received& got = mine.received[message->label];
                echo = mine.echoes.contains(message->label);
                if (!echo) {
                    // got.bytes is still the stream offset of this message's first byte, so the
                    // comparison has to come before it is advanced. With 256 bytes already
                    // counted, the next byte must be 0x5B. The first mismatch clears intact for
                    // good. Echoing labels skip this check but are still counted.
                    for (std::size_t i = 0; i < message->data.size() && got.intact; ++i)
                        got.intact = message->data[i] == patternByte(got.bytes + i);
                }
                got.bytes += message->data.size();
                ++got.messages;
                self = mine.self;
            } else {
                if (auto* candidate = std::get_if<Event::LocalCandidate>(&event.value)) {
                    forward = candidate->candidate;
                    if (cable) {
                        // What the cable cannot carry would let the sides meet around it.
                        const std::optional<std::string> carried = cable->candidate(forward->candidate);
                        if (carried) {
                            forward->candidate = *carried;
                        } else {
                            forward.reset();
                        }
                    }
                    // Null when the other engine is gone; the candidate is then dropped.
                    other = mine.other.lock();
                }
                if (auto* signal = std::get_if<Event::BufferedAmountLow>(&event.value)) {
                    // Does not go through lowsOf, which would lock the mutex this scope already
                    // holds.
                    auto& lows = mine.lows[signal->label];
                    if (!lows) lows = std::make_shared<Lows>();
                    low = lows;
                }
                mine.events.push_back(event);
            }
        }
        // Spawned rather than awaited, so this side's handler does not wait until the other engine
        // has taken the candidate.
        if (forward && other) asio::co_spawn(pool, addCandidate(std::move(other), std::move(*forward)), asio::detached);
        if (low) low->send(std::monostate{});
        if (echo) {
            auto* message = std::get_if<Event::Message>(&event.value);
            // Awaited, so the handler finishes only once the echo was sent or given up.
            co_await echoBack(self, std::move(message->data), message->label);
        }
    }

    // What every candidate and description passed on goes through; none: the sides meet directly.
    std::shared_ptr<LoopbackUdpCable> cable;
    mutable std::mutex mutex;
    Side sides[2];
    std::string lastError;
};

DataChannelEnginePair::DataChannelEnginePair(DataChannelEngineOptions options, std::filesystem::path folder,
                                             std::shared_ptr<LoopbackUdpCable> cable)
    : folder_(std::move(folder)), shared_(std::make_shared<Shared>()) {
    // Set before any handler is installed and not changed afterwards, which lets passed read it
    // without the mutex.
    shared_->cable = std::move(cable);
    if (folder_.empty()) {
        folder_ = makeTemporaryFolder();
        ownsFolder_ = true;
    }
    NativeDataChannelEngine::Environment environment;
    environment.makeFactory = loopbackPeerConnectionFactory;
    for (int side = 0; side < 2; ++side) {
        DataChannelEngineOptions sideOptions = options;
        sideOptions.diagnosticsDirectory = (folder_ / (side == 0 ? "offerer" : "answerer")).string();
        engines_[side] = std::make_shared<NativeDataChannelEngine>(pool_.get_executor(), sideOptions, environment);
    }
    // A second loop, since each side needs a pointer to the other engine. The pointers are stored
    // before the handler is set, so the first event already finds them.
    for (int side = 0; side < 2; ++side) {
        {
            std::scoped_lock lock(shared_->mutex);
            shared_->sides[side].self = engines_[side];
            shared_->sides[side].other = engines_[1 - side];
        }
        // Captures Shared and an executor but not the pair, so the handler has no pointer to the
        // pair's own members.
        DataChannelEngine::EventHandler handler = [shared = shared_, side,
                                                   pool = asio::any_io_executor(pool_.get_executor())](Event event) {
            return shared->handle(side, std::move(event), pool);
        };
        run(engines_[side]->setEventHandler(std::move(handler)));
    }
}

// Closes both engines while the pool can still run their coroutines; an error or timeout from one
// does not stop the other from being closed. The folder goes last, after the join, when no pool
// work can still write to it.
DataChannelEnginePair::~DataChannelEnginePair() {
    for (auto& engine : engines_) {
        try {
            run(engine->close());
        } catch (const std::exception&) {
        }
    }
    engines_[0].reset();
    engines_[1].reset();
    pool_.join();
    if (ownsFolder_) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

const std::shared_ptr<NativeDataChannelEngine>& DataChannelEnginePair::engine(Side side) const {
    return engines_[static_cast<int>(side)];
}

protocol::RemoteSessionDescription DataChannelEnginePair::passed(protocol::RemoteSessionDescription description) const {
    if (shared_->cable) description.sdp = shared_->cable->description(description.sdp);
    return description;
}

std::string DataChannelEnginePair::lastError() const {
    std::scoped_lock lock(shared_->mutex);
    return shared_->lastError;
}

// Each step gets the whole bound, and so does the final wait, so a call can take several times
// that long. The channels are created before the offer so that the offer already describes them.
// Candidates cross over through handle while these steps run.
bool DataChannelEnginePair::connect(const std::vector<std::string>& labels, std::chrono::milliseconds bound) {
    const auto fail = [this](std::string why) {
        std::scoped_lock lock(shared_->mutex);
        shared_->lastError = std::move(why);
        return false;
    };
    const auto& offerer = engines_[0];
    const auto& answerer = engines_[1];
    try {
        run(offerer->configure({}), bound);
        run(answerer->configure({}), bound);
        for (const auto& label : labels) run(offerer->createChannel(label), bound);
        const auto offer = passed(run(offerer->makeDescription(protocol::RemoteSDPType::offer()), bound));
        run(answerer->setRemoteDescription(offer), bound);
        const auto answer = passed(run(answerer->makeDescription(protocol::RemoteSDPType::answer()), bound));
        run(offerer->setRemoteDescription(answer), bound);
    } catch (const std::exception& error) {
        return fail(std::string("negotiation: ") + error.what());
    }
    // Searches the stored events rather than waiting for new ones, so a channel that opened during
    // the negotiation counts too. With no labels it holds at once.
    const bool open = lumorra::testing::eventually(
        [&] {
            for (int side = 0; side < 2; ++side) {
                for (const auto& label : labels) {
                    bool found = false;
                    for (const auto& event : events(static_cast<Side>(side))) {
                        const auto* opened = std::get_if<Event::ChannelOpened>(&event.value);
                        found = found || (opened && opened->label == label);
                    }
                    if (!found) return false;
                }
            }
            return true;
        },
        bound);
    return open || fail("the channels did not open on both sides");
}

// True means that the new offer and answer were applied. It does not wait for the restarted
// connection to come up.
bool DataChannelEnginePair::restartIce(std::chrono::milliseconds bound) {
    const auto& offerer = engines_[0];
    const auto& answerer = engines_[1];
    try {
        run(offerer->restartIce(), bound);
        const auto offer = passed(run(offerer->makeDescription(protocol::RemoteSDPType::offer()), bound));
        run(answerer->setRemoteDescription(offer), bound);
        const auto answer = passed(run(answerer->makeDescription(protocol::RemoteSDPType::answer()), bound));
        run(offerer->setRemoteDescription(answer), bound);
    } catch (const std::exception& error) {
        std::scoped_lock lock(shared_->mutex);
        shared_->lastError = std::string("restart: ") + error.what();
        return false;
    }
    return true;
}

// Consecutive calls continue one pattern per side and label: after a first call with 1000 bytes,
// the second starts at offset 1000, where the receiver's count stands as well.
std::uint64_t DataChannelEnginePair::sendPattern(Side from, const std::string& label, std::uint64_t total,
                                                 std::size_t messageBytes) {
    const int side = static_cast<int>(from);
    std::uint64_t start = 0;
    {
        std::scoped_lock lock(shared_->mutex);
        start = shared_->sides[side].sent[label];
    }
    // The mutex is not held here, because handle needs it to deliver the low signals this loop
    // waits for.
    const std::uint64_t waits = run(sendLoop(engines_[side], shared_->lowsOf(side, label), label, start, total, messageBytes));
    std::scoped_lock lock(shared_->mutex);
    // Reached only when the whole loop succeeded; an exception leaves the recorded offset where it
    // was.
    shared_->sides[side].sent[label] = start + total;
    return waits;
}

// A label with no messages yet gives zero counts with intact true, so intact means something only
// together with the byte count.
DataChannelEnginePair::Received DataChannelEnginePair::received(Side at, const std::string& label) const {
    std::scoped_lock lock(shared_->mutex);
    const auto& received = shared_->sides[static_cast<int>(at)].received;
    const auto found = received.find(label);
    return found == received.end() ? Received{} : found->second;
}

// Compares with the label's total since the pair was made, not with what arrives after this call.
bool DataChannelEnginePair::waitForBytes(Side at, const std::string& label, std::uint64_t bytes,
                                         std::chrono::milliseconds bound) const {
    return lumorra::testing::eventually([&] { return received(at, label).bytes >= bytes; }, bound);
}

// Messages handled before this call are not echoed afterwards.
void DataChannelEnginePair::echo(Side side, const std::string& label) {
    std::scoped_lock lock(shared_->mutex);
    shared_->sides[static_cast<int>(side)].echoes.insert(label);
}

std::vector<DataChannelEngineEvent> DataChannelEnginePair::events(Side side) const {
    std::scoped_lock lock(shared_->mutex);
    return shared_->sides[static_cast<int>(side)].events;
}

}  // namespace lumorra::webrtc::testing
