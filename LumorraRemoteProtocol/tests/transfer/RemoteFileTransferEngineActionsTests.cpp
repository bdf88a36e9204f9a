/*
 * Drives cancel, retry, dismiss and reveal on two connected transfer engines, a host and a
 * controller. A test either starts a real transfer or plants an item in a chosen state through
 * Access, calls one action by the item's id, and compares the item's state with the messages that
 * side wrote to its `out` pipe. Pipes can drop frames or refuse them, which freezes a transfer at
 * the step under test. Everything runs on a manual clock that is driven until idle after each
 * step, so time-outs pass without waiting.
 */
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferEngine.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/transfer/RemoteFilePartials.h"
#include "tests/transfer/FileEnginePair.h"
#include "tests/transfer/RemoteFileTransferEngineTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using testing::FileEnginePair;
using testing::FilePipe;
using Access = RemoteFileTransferEngineTestAccess;
using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using State = RemoteFileTransferState;
using Engine = RemoteFileTransferEngine;

// The first byte of a frame that carries file bytes; it lets a pipe handler spot such a frame
// without decoding it.
constexpr std::uint8_t kChunkKind = 0x02;

std::string sha256Of(const std::string& bytes) {
    return core::hexEncode(
        core::Sha256::hash(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

// Collects the messages of one kind in the order they were written. A pipe that drops its frames
// still lists them, so this tells what an engine tried to send, not what arrived.
template <class Kind>
std::vector<Kind> sent(const FilePipe& pipe) {
    std::vector<Kind> found;
    for (const auto& message : pipe.messages())
        if (const auto* kind = std::get_if<Kind>(&message.value)) found.push_back(*kind);
    return found;
}

class RemoteFileTransferEngineActionsTest : public ::testing::Test {
protected:
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    lumorra::testing::TemporaryHome home;
    std::vector<std::filesystem::path> revealed;
    // Must be declared last: options() already uses `home`, and its callbacks reach `clock` and
    // `revealed` through `this`. Being last it is also destroyed first, while those members still
    // exist.
    FileEnginePair pair{runtime, clock, home.path(), options()};

    FileEnginePair::Options options() {
        FileEnginePair::Options options;
        // Lets the pair finish pending work by running the manual clock's queue, in place of real
        // waiting.
        options.settle = [this] { clock.runUntilIdle(); };
        std::filesystem::create_directories(home.path() / "Downloads");
        options.hostBrowser =
            std::make_shared<RemoteFileSystemBrowser>(RemoteFileSystemBrowser::userFolders(home.path()));
        options.hostReveal = [this](const std::filesystem::path& path) { revealed.push_back(path); };
        return options;
    }

    // Writing to a name already in use replaces its bytes, which the retry test needs to change a
    // source between two offers.
    std::filesystem::path file(const std::string& name, const std::string& bytes) {
        const auto path = home.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    template <class Op>
    void act(std::shared_ptr<Engine> engine, Op op, core::Uuid id) {
        // The lambda needs a name: its coroutine reads the captures from the lambda object, which
        // therefore has to live until pair.run() has driven the coroutine to its end.
        auto run = [engine, op, id]() -> core::asio::awaitable<void> { co_await ((*engine).*op)(id); };
        pair.run(run());
    }
    void cancel(FileEnginePair::Side& side, core::Uuid id) { act(side.engine, &Engine::cancel, id); }
    void retry(FileEnginePair::Side& side, core::Uuid id) { act(side.engine, &Engine::retry, id); }
    void dismiss(FileEnginePair::Side& side, core::Uuid id) { act(side.engine, &Engine::dismiss, id); }
    void reveal(FileEnginePair::Side& side, core::Uuid id) { act(side.engine, &Engine::reveal, id); }

    // Returns a copy of the item as it is now, so a test must ask again after each step. nullopt
    // means that the side holds no such item.
    std::optional<RemoteFileTransferItem> itemOf(FileEnginePair::Side& side, const core::Uuid& id) {
        for (const auto& item : pair.items(side))
            if (item.id == id) return item;
        return std::nullopt;
    }
    // Puts an outgoing item straight into a state, without the messages or queue steps that would
    // lead there. With removeAfterTransfer the source file counts as temporary and belongs to the
    // item.
    void seed(FileEnginePair::Side& side, const core::Uuid& id, State state, std::filesystem::path source = {},
              bool removeAfterTransfer = false) {
        const RemoteFileTransferItem item{id, RemoteFileTransferDirection::outgoing, "f", 1, 0, state};
        auto op = [&side, item, source, removeAfterTransfer]() -> core::asio::awaitable<void> {
            co_await Access::addOutgoing(side.engine, item, source, removeAfterTransfer);
        };
        pair.run(op());
    }
    void toHost(const RemoteFileMessage& message) {
        pair.host.engine->receive(RemoteFileFrameCodec::encode(message));
        clock.runUntilIdle();
    }
};

// --- cancel

TEST_F(RemoteFileTransferEngineActionsTest, CancellingTellsThePeerOnlyAboutATransferItKnows) {
    // The controller's answers are lost, so a started run waits for its acceptance.
    pair.link([this](FilePipe& pipe) {
        if (&pipe != pair.host.out.get()) pipe.setDropping(true);
    });
    // The offer goes out but no acceptance comes back, so the run stays in preparing() and holds
    // up the queue.
    const auto waiting = pair.send(pair.host, {{file("w.bin", "www"), "w.bin"}}).at(0);
    const auto queued = core::Uuid::random();
    seed(pair.host, queued, State::queued(), file("q.bin", "q"));  // behind the running one
    ASSERT_EQ(itemOf(pair.host, waiting)->state, State::preparing());
    ASSERT_EQ(itemOf(pair.host, queued)->state, State::queued());

    // Cancelled before the running one, so that it is still queued and cannot move up and be
    // offered when the other ends.
    cancel(pair.host, queued);
    cancel(pair.host, waiting);
    EXPECT_EQ(itemOf(pair.host, queued)->state, State::cancelled());
    EXPECT_EQ(itemOf(pair.host, waiting)->state, State::cancelled());
    // Only the running item was offered, so only its id means something to the controller; the
    // queued one ends without a message.
    EXPECT_EQ(sent<M::Cancel>(*pair.host.out), (std::vector<M::Cancel>{{waiting}}));
    // The waiting run got `cancelled`: its acceptance time-out never fails the item.
    clock.advance(90s);
    clock.runUntilIdle();
    EXPECT_EQ(itemOf(pair.host, waiting)->state, State::cancelled());
    EXPECT_TRUE(sent<M::Failed>(*pair.host.out).empty());
    // Two entries for two cancelled items, counted after the 90 seconds, so the expired wait has
    // added none.
    ASSERT_EQ(pair.host.diagnostics.size(), 2u);
    EXPECT_EQ(pair.host.diagnostics[1].outcome, "cancelled");

    // The steps above may have raised notices already, so the test looks at the increase and not
    // at the total.
    const std::size_t notices = pair.host.notices.size();
    cancel(pair.host, core::Uuid::random());  // unknown: only a notice
    EXPECT_EQ(pair.host.notices.size(), notices + 1);
}

TEST_F(RemoteFileTransferEngineActionsTest, CancellingMidTransferTellsThePeerAndRemovesTheReceiversPartial) {
    // More than one chunk can hold, so bytes are still outstanding after the first has passed.
    const std::string bytes(200'000, 'c');
    file("Downloads/c.bin", bytes);
    // The host's first chunk goes through; then its channel stays full, so the transfer sits mid-way.
    pair.link([this](FilePipe& pipe) {
        // Called for both pipes. The controller's stays open, because its acceptance and later its
        // cancel must reach the host.
        if (&pipe != pair.host.out.get()) return;
        // `seen` lives in the handler itself and keeps its value between frames, which is why the
        // lambda is mutable: only the first chunk triggers the refusal. The test for an empty
        // frame has to come before frame[0].
        pipe.onFrame([&pipe, seen = false](const FilePipe::Frame& frame) mutable {
            if (!seen && !frame.empty() && frame[0] == kChunkKind) {
                seen = true;
                pipe.refuseWithBackpressure(1'000'000);
            }
        });
    });
    std::optional<core::Uuid> id;
    const std::vector<std::string> path{"c.bin"};
    auto op = [this, &id, path]() -> core::asio::awaitable<void> {
        // A fetch makes the controller the receiver, so the partial files lie on its side while
        // the host sends. Both sides know the transfer by this id.
        id = co_await pair.controller.engine->fetch(RemoteFileRoot::downloads(), path, 0);
    };
    pair.run(op());
    ASSERT_TRUE(id);
    EXPECT_EQ(itemOf(pair.host, *id)->state, State::transferring());
    EXPECT_EQ(itemOf(pair.controller, *id)->state, State::transferring());
    const auto partial = RemoteFilePartials::dataFile(pair.controller.partials, *id);
    ASSERT_TRUE(std::filesystem::exists(partial));

    cancel(pair.controller, *id);
    EXPECT_EQ(itemOf(pair.controller, *id)->state, State::cancelled());
    EXPECT_FALSE(std::filesystem::exists(partial));
    // Both files of the partial must go; a sidecar left behind would still describe a transfer
    // that nobody wants.
    EXPECT_FALSE(std::filesystem::exists(RemoteFilePartials::sidecarFile(pair.controller.partials, *id)));
    EXPECT_EQ(sent<M::Cancel>(*pair.controller.out), (std::vector<M::Cancel>{{*id}}));
    EXPECT_EQ(itemOf(pair.host, *id)->state, State::cancelled());  // the peer's cancel reached it
}

// --- retry

TEST_F(RemoteFileTransferEngineActionsTest, RetryComputesTheDigestAgainOnlyAfterAHashMismatch) {
    // After a hash mismatch the stored digest is itself in doubt, so a retry reads the source
    // again. After another failure such as an I/O error the digest from the first offer is reused.
    struct Case {
        Failure failure;
        bool rehashed;
    };
    const std::vector<Case> cases{{Failure::hashMismatch(), true}, {Failure::ioError(), false}};
    for (const auto& row : cases) {
        const Failure& failure = row.failure;
        const bool rehashed = row.rehashed;
        // A separate pair and folder for each case, so that its offers are counted from zero.
        FileEnginePair scripted{runtime, clock, home.path() / failure.rawValue, options()};
        // Nothing arrives on either side; the test plays the controller by handing frames to the
        // host directly.
        scripted.link([](FilePipe& pipe) { pipe.setDropping(true); });
        const auto source = file("r-" + failure.rawValue, "first");
        const auto id = scripted.send(scripted.host, {{source, "r.bin"}}).at(0);
        // The acceptance has to come first, so that the failure meets a run that is under way and
        // not one still waiting for an answer.
        scripted.host.engine->receive(RemoteFileFrameCodec::encode({M::Accept{id, 0}}));
        clock.runUntilIdle();
        scripted.host.engine->receive(RemoteFileFrameCodec::encode({M::Failed{id, failure}}));
        clock.runUntilIdle();
        // Both texts have five bytes, so the size gives nothing away and only the digest in the
        // second offer tells whether the file was read again.
        file("r-" + failure.rawValue, "other");  // same size, other bytes

        auto again = [&scripted, id]() -> core::asio::awaitable<void> { co_await scripted.host.engine->retry(id); };
        scripted.run(again());
        const auto offers = sent<M::Offer>(*scripted.host.out);
        ASSERT_EQ(offers.size(), 2u) << failure.rawValue;
        EXPECT_EQ(offers[0].sha256, sha256Of("first"));
        EXPECT_EQ(offers[1].sha256, sha256Of(rehashed ? "other" : "first")) << failure.rawValue;
        // The id must survive the retry: the receiver names its partial files by it, and a new one
        // could not find the bytes already kept.
        EXPECT_EQ(offers[1].id, id);
    }
}

TEST_F(RemoteFileTransferEngineActionsTest, RetryLeavesWhatCannotBeRetriedAlone) {
    const auto gone = core::Uuid::random();
    // A cancelled item may be retried, but its source does not exist, so the attempt itself ends
    // in notFound(). The three items after it are not touched at all: one is running, one is done,
    // and one is incoming.
    seed(pair.host, gone, State::cancelled(), home.path() / "missing.bin");
    const auto running = core::Uuid::random();
    seed(pair.host, running, State::transferring(), file("x.bin", "x"));
    const auto finished = core::Uuid::random();
    seed(pair.host, finished, State::done(), file("y.bin", "y"));
    const auto pushed = core::Uuid::random();
    const RemoteFileTransferItem pushedItem{pushed, RemoteFileTransferDirection::incoming, "p", 1, 0,
                                            State::failed(Failure::ioError())};
    auto add = [this, pushedItem]() -> core::asio::awaitable<void> {
        co_await Access::addIncoming(pair.host.engine, pushedItem, false);
    };
    pair.run(add());

    for (const auto& id : {gone, running, finished, pushed}) retry(pair.host, id);
    EXPECT_EQ(itemOf(pair.host, gone)->state, State::failed(Failure::notFound()));
    EXPECT_EQ(itemOf(pair.host, running)->state, State::transferring());
    EXPECT_EQ(itemOf(pair.host, finished)->state, State::done());
    EXPECT_EQ(itemOf(pair.host, pushed)->state, State::failed(Failure::ioError()));

    // This item has all that a retry needs, a cancelled state and an existing source, so the
    // closed engine is the only reason it stays as it is.
    const auto cancelled = core::Uuid::random();
    seed(pair.host, cancelled, State::cancelled(), file("z.bin", "z"));
    pair.close();
    retry(pair.host, cancelled);
    EXPECT_EQ(itemOf(pair.host, cancelled)->state, State::cancelled());
}

// --- dismiss and reveal

TEST_F(RemoteFileTransferEngineActionsTest, DismissRemovesOnlyFinishedItemsAndTheirTemporarySources) {
    const auto temporary = file("tmp.bin", "t");
    const core::Uuid a = core::Uuid::random(), b = core::Uuid::random(), c = core::Uuid::random(),
                     d = core::Uuid::random();
    seed(pair.host, a, State::failed(Failure::ioError()), file("a.bin", "a"));
    seed(pair.host, b, State::transferring(), file("b.bin", "b"));
    // The only item planted with a temporary source, so the only one whose file may disappear with
    // it.
    seed(pair.host, c, State::done(), temporary, true);
    seed(pair.host, d, State::cancelled(), file("d.bin", "d"));

    // A transferring item is not finished, so the call changes nothing and all four remain.
    dismiss(pair.host, b);
    EXPECT_EQ(pair.items(pair.host).size(), 4u);
    dismiss(pair.host, c);
    EXPECT_FALSE(std::filesystem::exists(temporary));
    dismiss(pair.host, a);
    std::vector<core::Uuid> left;
    for (const auto& item : pair.items(pair.host)) left.push_back(item.id);
    // `b` was refused and `d` was never dismissed; the rest keep their order.
    EXPECT_EQ(left, (std::vector<core::Uuid>{b, d}));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "a.bin"));  // a source that is not ours stays
}

TEST_F(RemoteFileTransferEngineActionsTest, RevealAsksTheHostOnlyForADoneUpload) {
    pair.link();
    const auto up = pair.send(pair.controller, {{file("up.bin", "up"), "up.bin"}}).at(0);
    ASSERT_EQ(itemOf(pair.controller, up)->state, State::done());
    const auto pending = core::Uuid::random();
    seed(pair.controller, pending, State::failed(Failure::ioError()), file("p.bin", "p"));

    // The host has the same id as a done item, but received it, so it has nothing to ask its peer.
    // The controller's other item is an upload that failed. Neither call may send a message.
    reveal(pair.host, up);
    reveal(pair.controller, pending);
    EXPECT_TRUE(sent<M::Reveal>(*pair.host.out).empty());
    EXPECT_TRUE(sent<M::Reveal>(*pair.controller.out).empty());
    reveal(pair.controller, up);
    EXPECT_EQ(sent<M::Reveal>(*pair.controller.out), (std::vector<M::Reveal>{{up}}));
    // The message carries only the id; the host looks up where it stored the file and reveals its
    // own path, not the controller's.
    EXPECT_EQ(revealed, (std::vector<std::filesystem::path>{pair.host.destination / "up.bin"}));
}

}  // namespace
}  // namespace lumorra::protocol
