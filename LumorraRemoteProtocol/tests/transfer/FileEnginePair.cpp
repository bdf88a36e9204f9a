/*
 * Joins a host and a controller transfer engine in one process through two one-way pipes and lets
 * a test disturb the traffic. A frame passes the pipe's refusal checks, is counted and shown to
 * the observer, and is then dropped, held, queued for the throttled drain or handed to the other
 * engine. Notices and diagnostics are recorded on the side they come from, under the pair's lock.
 * The blocking calls start a coroutine on the runtime and wait for it, or let the settle function
 * run it. Pipes exist from link() on, so linking comes before any transfer.
 */
#include "tests/transfer/FileEnginePair.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "tests/transfer/RemoteFileTransferEngineTestAccess.h"

#include <boost/asio/co_spawn.hpp>

#include <stdexcept>

namespace lumorra::protocol::testing {

namespace asio = core::asio;
using Access = RemoteFileTransferEngineTestAccess;

namespace {
// First byte that makes send() count a frame as a chunk; a frame without it is decoded as a
// control message.
constexpr std::uint8_t kChunkKind = 0x02;
}

// --- FilePipe

std::shared_ptr<FilePipe> FilePipe::create(core::Clock& clock, asio::any_io_executor executor) {
    // Plain new, because make_shared cannot reach the private constructor.
    return std::shared_ptr<FilePipe>(new FilePipe(clock, std::move(executor)));
}

FilePipe::FilePipe(core::Clock& clock, asio::any_io_executor executor)
    : clock_(clock), executor_(asio::make_strand(std::move(executor))) {}

FilePipe::~FilePipe() = default;

void FilePipe::connect(std::function<void(Frame)> deliver) {
    std::scoped_lock lock(mutex_);
    deliver_ = std::move(deliver);
}

RemoteFileTransferEngine::Sender FilePipe::sender() {
    // The strong reference keeps the pipe alive for as long as an engine holds on to its sender.
    return [self = shared_from_this()](Frame frame) { return self->send(std::move(frame)); };
}

// Works in two locked steps: the first decides whether the frame is taken and records it, the
// second picks its route. The lock is released in between so that the observer can call the pipe's
// setters, which take the same non-recursive mutex.
asio::awaitable<void> FilePipe::send(Frame frame) {
    std::shared_ptr<std::function<void(const Frame&)>> observer;
    {
        std::scoped_lock lock(mutex_);
        // Tested before back-pressure, so a failing pipe neither uses up requested refusals nor
        // counts any.
        if (failing_) throw RemoteTransportError::closed();
        // The buffer is measured without the new frame, so one frame may overshoot the limit. With
        // a limit of 100 and 90 bytes waiting, a frame of 50 is taken and leaves 140; the next
        // send is refused until the drain brings the total down to 100 or less.
        if (backpressure_ > 0 || (rate_ && buffered_ > bufferLimit_)) {
            if (backpressure_ > 0) --backpressure_;
            ++refusals_;
            throw RemoteTransportError::dataChannelBackpressure();
        }
        if (!frame.empty() && frame[0] == kChunkKind) {
            ++chunkFrames_;
            // Header bytes are left out of the total. The subtraction is unsigned, so a chunk
            // frame must be at least as long as its header.
            chunkPayloadBytes_ += frame.size() - RemoteFileFrameCodec::chunkHeaderBytes;
        } else {
            messages_.push_back(std::get<RemoteFileMessage>(RemoteFileFrameCodec::decode(frame).value));
        }
        // Sharing ownership keeps the observer alive while it runs unlocked, even if onFrame()
        // replaces it meanwhile.
        observer = observer_;
    }
    if (observer) (*observer)(frame);
    std::function<void(Frame)> deliver;
    {
        std::scoped_lock lock(mutex_);
        // Read after the observer has run, so a change it makes applies to this frame. Dropping
        // wins over holding, and holding over throttling; a dropped frame has already been counted
        // as taken.
        if (dropping_) co_return;
        if (holding_) {
            held_.push_back(std::move(frame));
            co_return;
        }
        if (rate_) {
            buffered_ += frame.size();
            buffer_.push_back(std::move(frame));
            co_return;
        }
        deliver = deliver_;
    }
    // Outside the lock, so that a receiver calling back into this pipe does not deadlock.
    if (deliver) deliver(std::move(frame));
}

void FilePipe::setDropping(bool dropping) {
    std::scoped_lock lock(mutex_);
    dropping_ = dropping;
}

void FilePipe::refuseWithBackpressure(int count) {
    std::scoped_lock lock(mutex_);
    // Replaces what is left of an earlier count instead of adding to it.
    backpressure_ = count;
}

void FilePipe::setFailing(bool failing) {
    std::scoped_lock lock(mutex_);
    failing_ = failing;
}

void FilePipe::setHolding(bool holding) {
    std::scoped_lock lock(mutex_);
    // Turning this off does not deliver the frames already held; they wait for release(), and
    // frames sent in the meantime overtake them.
    holding_ = holding;
}

// Empties the held list but leaves holding as it is, so later frames are held again if it is still
// on. Without a connected receiver the released frames are lost.
void FilePipe::release() {
    std::vector<Frame> frames;
    std::function<void(Frame)> deliver;
    {
        std::scoped_lock lock(mutex_);
        frames.swap(held_);
        deliver = deliver_;
    }
    if (!deliver) return;
    for (auto& frame : frames) deliver(std::move(frame));
}

void FilePipe::throttle(double bytesPerSecond, std::uint64_t bufferLimit) {
    bool start = false;
    {
        std::scoped_lock lock(mutex_);
        // Has to be read before the rate is set. It is true for the first call alone, so later
        // calls change the rate and limit of the running drain and do not start a second one.
        start = !rate_;
        rate_ = bytesPerSecond;
        bufferLimit_ = bufferLimit;
    }
    if (start) {
        // The drain gets a weak pointer so that it does not keep the pipe alive, but it uses the
        // clock by reference, which must outlive it.
        asio::co_spawn(executor_, drain(weak_from_this(), clock_), [](std::exception_ptr) {});
    }
}

void FilePipe::onFrame(std::function<void(const Frame&)> observer) {
    std::scoped_lock lock(mutex_);
    observer_ = std::make_shared<std::function<void(const Frame&)>>(std::move(observer));
}

std::vector<RemoteFileMessage> FilePipe::messages() const {
    std::scoped_lock lock(mutex_);
    return messages_;
}

std::size_t FilePipe::chunkFrames() const {
    std::scoped_lock lock(mutex_);
    return chunkFrames_;
}

std::uint64_t FilePipe::chunkPayloadBytes() const {
    std::scoped_lock lock(mutex_);
    return chunkPayloadBytes_;
}

std::size_t FilePipe::refusals() const {
    std::scoped_lock lock(mutex_);
    return refusals_;
}

// Hands on every millisecond what the rate allows since the buffer last ran empty: a late wake-up
// catches up, an idle channel banks no credit.
asio::awaitable<void> FilePipe::drain(std::weak_ptr<FilePipe> weak, core::Clock& clock) {
    const core::Timer timer(clock, core::TimeBase::continuous);
    auto since = clock.continuous();
    std::uint64_t drained = 0;
    for (;;) {
        co_await timer.wait(std::chrono::milliseconds(1));
        // The strong reference lasts for one round, so the pipe can go away during the wait; the
        // next wake-up then ends the coroutine.
        auto pipe = weak.lock();
        if (!pipe) co_return;
        std::vector<Frame> out;
        std::function<void(Frame)> deliver;
        {
            std::scoped_lock lock(pipe->mutex_);
            const auto now = clock.continuous();
            // At 1,000,000 bytes per second, 1 ms allows 1,000 bytes, so a frame of 1,400 waits
            // for the round at 2 ms. A second such frame brings the total to 2,800 and leaves at 3
            // ms. The rate is set before the drain starts and is not cleared, so it can be read
            // without a check.
            const double allowed = *pipe->rate_ * std::chrono::duration<double>(now - since).count();
            while (!pipe->buffer_.empty() &&
                   static_cast<double>(drained + pipe->buffer_.front().size()) <= allowed) {
                drained += pipe->buffer_.front().size();
                pipe->buffered_ -= pipe->buffer_.front().size();
                out.push_back(std::move(pipe->buffer_.front()));
                pipe->buffer_.pop_front();
            }
            if (pipe->buffer_.empty()) {
                since = now;
                drained = 0;
            }
            deliver = pipe->deliver_;
        }
        if (deliver) {
            for (auto& frame : out) deliver(std::move(frame));
        }
    }
}

// --- FileEnginePair

std::optional<RemoteFileTransferItem> FileEnginePair::Side::item(const core::Uuid& id) const {
    // Searches the latest notice alone, so an item that has left the list is not found. Engine
    // callbacks append to the notices, so call this under the pair's lock, from inspect() or a
    // waitUntil() condition.
    if (notices.empty()) return std::nullopt;
    for (const auto& item : notices.back())
        if (item.id == id) return item;
    return std::nullopt;
}

FileEnginePair::FileEnginePair(core::Runtime& runtime, core::Clock& clock, const std::filesystem::path& root)
    : FileEnginePair(runtime, clock, root, Options{}) {}

FileEnginePair::FileEnginePair(core::Runtime& runtime, core::Clock& clock, const std::filesystem::path& root,
                               Options options)
    : runtime_(runtime), clock_(clock), options_(std::move(options)) {
    // The folders are set before the engines are made, because make() reads them from the side.
    host.destination = root / "host" / "received";
    host.partials = root / "host" / "partials";
    controller.destination = root / "controller" / "received";
    controller.partials = root / "controller" / "partials";
    host.engine = make(host, RemoteFileTransferRole::host(options_.hostBrowser, options_.hostReveal),
                       options_.hostFileSystem ? *options_.hostFileSystem : core::FileSystem::system());
    controller.engine = make(controller, RemoteFileTransferRole::controller(),
                             options_.controllerFileSystem ? *options_.controllerFileSystem : core::FileSystem::system());
}

// The engines go first and, with a settle function, their coroutines are run to their ends here: a
// coroutine left suspended when the runtime goes is destroyed without finishing and leaks its frame.
FileEnginePair::~FileEnginePair() {
    host.engine.reset();
    controller.engine.reset();
    if (options_.settle) options_.settle();
}

// The two callbacks refer to this pair and to the side inside it, so both must stay at their
// address while the engine can still notify.
std::shared_ptr<RemoteFileTransferEngine> FileEnginePair::make(Side& side, RemoteFileTransferRole role,
                                                               core::FileSystem& fs) {
    RemoteFileTransferStorage storage{side.destination, side.partials,
                                      [](const std::filesystem::path&) { return std::optional<std::uint64_t>(); }};
    return Engine::create(
        {runtime_.workers(), runtime_.blocking(), clock_, fs}, std::move(role), std::move(storage),
        options_.acceptTimeout, options_.verifyTimeout, options_.fetchTimeout, options_.listTimeout,
        [this, &side](const RemoteFileTransferDiagnostic& d) {
            // Recorded without waking anyone: a waitUntil() condition on diagnostics alone is
            // tested again at the next item notice or at the time limit.
            std::scoped_lock lock(mutex_);
            side.diagnostics.push_back(d);
        },
        [this, &side](const Items& items) {
            {
                std::scoped_lock lock(mutex_);
                side.notices.push_back(items);
            }
            // Signalled after unlocking, so that a woken waiter can take the mutex at once.
            changed_.notify_all();
        });
}

void FileEnginePair::link(const std::function<void(FilePipe&)>& prepare) {
    for (Side* side : {&host, &controller}) {
        Side& other = side == &host ? controller : host;
        side->out = FilePipe::create(clock_, runtime_.workers());
        // Weak, because an engine holds its sender, the sender its pipe, and the pipe this
        // callback; strong references in both directions would form a cycle and keep the engines
        // alive.
        std::weak_ptr<Engine> receiver = other.engine;
        side->out->connect([receiver](FilePipe::Frame frame) {
            if (auto engine = receiver.lock()) engine->receive(std::move(frame));
        });
        if (prepare) prepare(*side->out);
    }
    // The receiving side first, so that the first offer finds it bound.
    auto bind = [this]() -> asio::awaitable<void> {
        co_await controller.engine->attach(controller.out->sender());
        co_await host.engine->attach(host.out->sender());
    };
    run(bind());
}

void FileEnginePair::unlink() {
    auto release = [this]() -> asio::awaitable<void> {
        co_await host.engine->detach();
        co_await controller.engine->detach();
    };
    run(release());
}

void FileEnginePair::close() {
    auto end = [this]() -> asio::awaitable<void> {
        co_await host.engine->close();
        co_await controller.engine->close();
    };
    run(end());
}

std::vector<core::Uuid> FileEnginePair::send(Side& side, std::vector<RemoteFileTransferSource> sources) {
    std::vector<core::Uuid> ids;
    auto op = [&ids, &side, sources = std::move(sources)]() -> asio::awaitable<void> {
        ids = co_await side.engine->send(sources);
    };
    run(op());
    return ids;
}

// Enters the item on both sides under one id without a request passing over the link. The
// controller comes first, so that its entry is already waiting when the host's pump is scheduled.
core::Uuid FileEnginePair::pull(const std::filesystem::path& source, const std::string& name) {
    const core::Uuid id = core::Uuid::random();
    // Named first: g++ 12 destroys a temporary inside a co_await expression twice.
    const RemoteFileTransferItem wanted{id, RemoteFileTransferDirection::incoming, name, 0, 0,
                                        RemoteFileTransferState::preparing()};
    const RemoteFileTransferItem offered{id, RemoteFileTransferDirection::outgoing, name, 0, 0,
                                         RemoteFileTransferState::queued()};
    auto op = [this, wanted, offered, source]() -> asio::awaitable<void> {
        co_await Access::addIncoming(controller.engine, wanted, true);
        co_await Access::addOutgoing(host.engine, offered, source);
        co_await Access::schedulePump(host.engine);
    };
    run(op());
    return id;
}

FileEnginePair::Items FileEnginePair::items(Side& side) {
    Items items;
    auto op = [&items, &side]() -> asio::awaitable<void> { items = co_await side.engine->items(); };
    run(op());
    return items;
}

void FileEnginePair::run(asio::awaitable<void> op, std::chrono::milliseconds limit) {
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::exception_ptr error;
    };
    // Shared with the completion handler, which may still run after this call has given up at the
    // time limit.
    auto state = std::make_shared<State>();
    asio::co_spawn(runtime_.workers(), std::move(op), [state](std::exception_ptr error) {
        {
            std::scoped_lock lock(state->mutex);
            state->done = true;
            state->error = error;
        }
        state->finished.notify_all();
    });
    // Runs before the lock is taken, because the completion handler needs the same mutex to report
    // its result.
    if (options_.settle) options_.settle();
    std::unique_lock lock(state->mutex);
    // The condition is tested before waiting, so an operation that has already finished is not
    // missed.
    if (!options_.settle) state->finished.wait_for(lock, limit, [&] { return state->done; });
    if (!state->done) throw std::runtime_error("FileEnginePair: the operation did not finish");
    // An exception that ended the coroutine is thrown again here, on the caller's thread.
    if (state->error) std::rethrow_exception(state->error);
}

// The condition runs with the pair's lock held in both branches: it may read notices directly, but
// must not call inspect() or waitUntil(), which would lock the same mutex again.
bool FileEnginePair::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (options_.settle) {
        options_.settle();
        std::scoped_lock lock(mutex_);
        return done();
    }
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, done);
}

}  // namespace lumorra::protocol::testing
