/*
 * Plays the sender against a receiving transfer engine and checks what it answers, what it saves
 * and what stays on disk. The fixture encodes offers and chunks, hands them to the engine and runs
 * the contexts until idle, so the answers can be read from the wire once a helper returns. An
 * engine has to be attached before it is offered a file, because its answers leave through the
 * attached callback. Some tests build a second engine over the same directories and offer the same
 * id again, which shows what a reception can recover from the disk alone.
 */
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferEngine.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "LumorraRemoteProtocol/transfer/RemoteFilePartials.h"
#include "tests/transfer/RemoteFileTransferEngineTestAccess.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::Fault;
using lumorra::testing::FaultInjectingFileSystem;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using Engine = RemoteFileTransferEngine;
using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using State = RemoteFileTransferState;
namespace asio = core::asio;

// The number becomes the last of sixteen bytes and the others stay zero, so different numbers give
// different ids. The tests name a transfer by this number, and dataOf and sidecarOf find its
// partial files by it.
core::Uuid uuid(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return core::Uuid(bytes);
}

// The digest is lower-level bytes turned into hex text, the form in which an offer carries it.
std::string sha256Of(const std::string& text) {
    return core::hexEncode(core::Sha256::hash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// The text runs through 26 characters from the seed, and i / 251 shifts the cycle so that chunks
// do not all start alike. With seed 'a', byte 0 is 'a', while byte 16384 gives (114688 + 65) % 26
// = 15, which is 'p'. A chunk written at the wrong offset therefore changes the content and the
// digest.
std::string patterned(std::size_t size, char seed = 'a') {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
    return bytes;
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed before
// the call returns and the engine sees the whole content.
void write(const std::filesystem::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read(const std::filesystem::path& path) {
    const auto bytes = lumorra::testing::contentOf(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

// Held by a shared pointer, because an engine's sending callback and the fixture both refer to it,
// and the fixture may move on to a new one first.
struct Wire {
    std::vector<RemoteFileMessage> messages;
};

class RemoteFileTransferEngineIncomingTest : public ::testing::Test {
protected:
    // The engines a test dropped end every wait they started; running the contexts lets each coroutine
    // finish instead of being destroyed suspended with the runtime.
    void TearDown() override { clock.runUntilIdle(); }

    // Creates the destination alone. The partials directory is left to the engine, and a test that
    // needs it before the first offer creates it itself.
    RemoteFileTransferEngineIncomingTest() {
        std::filesystem::create_directories(destination());
    }

    std::filesystem::path destination() const { return home.path() / "received"; }
    std::filesystem::path partials() const { return home.path() / "partials"; }
    std::filesystem::path dataOf(std::uint8_t n) const { return RemoteFilePartials::dataFile(partials(), uuid(n)); }
    std::filesystem::path sidecarOf(std::uint8_t n) const { return RemoteFilePartials::sidecarFile(partials(), uuid(n)); }

    // Each call builds a separate engine over the same two directories, so a later engine finds
    // the partial files an earlier one left. The file system is taken by reference, so a test that
    // passes its own declares it before the engine.
    std::shared_ptr<Engine> make(core::FileSystem& fs = core::FileSystem::system(),
                                 RemoteFileTransferRole role = RemoteFileTransferRole::host(nullptr, {})) {
        // The callback reads the fixture's capacity when it is called, not when the engine is
        // made.
        RemoteFileTransferStorage storage{destination(), partials(),
                                          [this](const std::filesystem::path&) { return capacity; }};
        // The callbacks capture the fixture and append to its lists, so the notices and
        // diagnostics of every engine made in one test end up together, in the order they are
        // reported.
        return Engine::create({runtime.workers(), runtime.blocking(), clock, fs}, std::move(role), std::move(storage),
                              90s, 60s, 120s, 60s,
                              [this](const RemoteFileTransferDiagnostic& d) { diagnostics.push_back(d); },
                              [this](const std::vector<RemoteFileTransferItem>& items) {
                                  // The notice is recorded before the hook runs, so the hook can
                                  // already find it in the list.
                                  notices.push_back(items);
                                  if (onNotice) onNotice(items);
                              });
    }

    // Starts the operation and runs the contexts until nothing is left to do. An operation that
    // still waits for the clock at that point fails the expectation, since no time passes here.
    template <class T>
    T await(asio::awaitable<T> op) {
        TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        if constexpr (!std::is_void_v<T>) return task.value();
    }

    // The callback holds its own copy of the wire pointer. When a test later puts a new Wire in
    // the fixture, an older engine goes on writing to its old one and cannot mix its answers with
    // those of the next. The std::get throws on a chunk frame, as a receiving engine has only
    // messages to send.
    void attach(const std::shared_ptr<Engine>& engine) {
        await(engine->attach([wire = wire](std::vector<std::uint8_t> frame) -> asio::awaitable<void> {
            wire->messages.push_back(std::get<RemoteFileMessage>(RemoteFileFrameCodec::decode(frame).value));
            co_return;
        }));
    }

    static M::Offer offerOf(std::uint8_t n, const std::string& name, const std::string& bytes) {
        return {uuid(n), name, bytes.size(), sha256Of(bytes)};
    }
    // The offer passes through the real codec, so it must be one that the codec accepts. Running
    // until idle lets the engine prepare and answer before the test goes on.
    void offer(const std::shared_ptr<Engine>& engine, const M::Offer& offer) {
        engine->receive(RemoteFileFrameCodec::encode({offer}));
        clock.runUntilIdle();
    }
    // The bytes from `from` on, in chunks of the largest size.
    void send(const std::shared_ptr<Engine>& engine, std::uint8_t n, const std::string& bytes, std::size_t from = 0,
              std::size_t until = std::string::npos) {
        // The default is the largest size_t, so without an explicit end this clamps to the end of
        // the file.
        until = std::min(until, bytes.size());
        // The chunks are all queued before the contexts run. For 40000 bytes they hold 16384,
        // 16384 and 7232 bytes; when `from` already equals the end, nothing is sent.
        for (std::size_t at = from; at < until; at += 16'384) {
            const std::size_t count = std::min<std::size_t>(16'384, until - at);
            engine->receive(RemoteFileFrameCodec::encodeChunk(
                uuid(n), at, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, count)));
        }
        clock.runUntilIdle();
    }
    // Offers and sends the whole file over a fresh engine, then drops it.
    std::vector<RemoteFileMessage> receiveWhole(core::FileSystem& fs, std::uint8_t n, const std::string& name,
                                                const std::string& bytes) {
        // A new wire makes the returned list hold this engine's answers alone, even when an
        // earlier engine of the same test still has work to finish.
        wire = std::make_shared<Wire>();
        auto engine = make(fs);
        attach(engine);
        offer(engine, offerOf(n, name, bytes));
        // The sender goes on from where the receiver accepted.
        if (!wire->messages.empty()) {
            // An engine that answered "done" or a refusal last gets no chunks. An acceptance at
            // the full size also leads to none, because the loop in send has nothing left to
            // cover.
            if (const auto* accept = std::get_if<M::Accept>(&wire->messages.back().value))
                send(engine, n, bytes, accept->offset);
        }
        return wire->messages;
    }

    // An unknown id marks the test as failed and returns a default state, so the test can carry on
    // to its other checks.
    State stateOf(const std::shared_ptr<Engine>& engine, std::uint8_t n) {
        for (const auto& item : await(engine->items()))
            if (item.id == uuid(n)) return item.state;
        ADD_FAILURE() << "no item " << int(n);
        return {};
    }

    // The clock is built from the runtime, so the runtime has to be declared first; it is then
    // also destroyed after the clock.
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    lumorra::testing::TemporaryHome home;
    // Empty unless a test sets it; the engine gets this value as it is when it asks for the
    // capacity of a path.
    std::optional<std::uint64_t> capacity;
    std::shared_ptr<Wire> wire = std::make_shared<Wire>();
    std::vector<std::vector<RemoteFileTransferItem>> notices;
    std::vector<RemoteFileTransferDiagnostic> diagnostics;
    // Called from within the engine's notice, which lets a test act in the middle of a transfer.
    // Left empty, it is skipped.
    std::function<void(const std::vector<RemoteFileTransferItem>&)> onNotice;
};

// --- offers

TEST_F(RemoteFileTransferEngineIncomingTest, AReceivedFileIsVerifiedAndSavedWithItsPartialsGone) {
    const std::string bytes = patterned(40'000);
    const auto messages = receiveWhole(core::FileSystem::system(), 1, "r.bin", bytes);
    EXPECT_EQ(messages, (std::vector<RemoteFileMessage>{{M::Accept{uuid(1), 0}}, {M::Done{uuid(1), "r.bin"}}}));
    EXPECT_EQ(read(destination() / "r.bin"), bytes);
    EXPECT_TRUE(lumorra::testing::namesIn(partials()).empty());
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].outcome, "done");
    EXPECT_EQ(diagnostics[0].bytes, 40'000u);
}

// The limit itself, 2147483648 bytes, is still accepted and one byte more is refused. No data
// follows, so the digest in these offers is never compared with anything.
TEST_F(RemoteFileTransferEngineIncomingTest, OffersBeyondTheSizeLimitAreRefused) {
    auto engine = make();
    attach(engine);
    offer(engine, {uuid(1), "big", 2'147'483'648, sha256Of("")});
    // The wire codec refuses such an offer; the engine refuses it on its own as well.
    await(RemoteFileTransferEngineTestAccess::handle(engine, {M::Offer{uuid(2), "bigger", 2'147'483'649, sha256Of("")}}));
    clock.runUntilIdle();
    EXPECT_EQ(wire->messages, (std::vector<RemoteFileMessage>{{M::Accept{uuid(1), 0}},
                                                              {M::Reject{uuid(2), Failure::tooLarge()}}}));
    // The refused offer still leaves a failed item behind, unlike the busy and unsupported
    // refusals tested below, which leave no item.
    EXPECT_EQ(stateOf(engine, 1), State::transferring());
    EXPECT_EQ(stateOf(engine, 2), State::failed(Failure::tooLarge()));
}

TEST_F(RemoteFileTransferEngineIncomingTest, AFifthNewTransferIsBusyWhileARepeatOfTheFourIsTaken) {
    auto engine = make();
    attach(engine);
    // The four transfers share a name but differ in id. None gets any data, so all four stay open
    // and take up the places.
    for (std::uint8_t n = 1; n <= 4; ++n) offer(engine, offerOf(n, "f", "0123456789"));
    await(engine->detach());  // waitingForConnection still counts
    attach(engine);
    // Drops the four earlier acceptances, so that the comparison below sees just the answers given
    // after the new link.
    wire->messages.clear();
    offer(engine, offerOf(5, "f", "0123456789"));
    // The first id is already one of the four, so it needs no new place. It is accepted at 0
    // because none of its bytes had arrived.
    offer(engine, offerOf(1, "f", "0123456789"));
    EXPECT_EQ(wire->messages, (std::vector<RemoteFileMessage>{{M::Reject{uuid(5), Failure::busy()}},
                                                              {M::Accept{uuid(1), 0}}}));
    EXPECT_EQ(await(engine->items()).size(), 4u);
}

// With a size of 0 there is no chunk whose arrival could complete the file, so the acceptance
// itself has to lead on to saving it.
TEST_F(RemoteFileTransferEngineIncomingTest, AnEmptyFileIsAcceptedAndFinishedAtOnce) {
    auto engine = make();
    attach(engine);
    offer(engine, offerOf(1, "empty.txt", ""));
    EXPECT_EQ(wire->messages, (std::vector<RemoteFileMessage>{{M::Accept{uuid(1), 0}}, {M::Done{uuid(1), "empty.txt"}}}));
    EXPECT_EQ(read(destination() / "empty.txt"), "");
}

TEST_F(RemoteFileTransferEngineIncomingTest, AfterALinkLossTheSameOfferResumesAtTheKeptLength) {
    const std::string bytes = patterned(40'000);
    auto engine = make();
    attach(engine);
    offer(engine, offerOf(1, "r.bin", bytes));
    // Two full chunks arrive, 2 * 16384 = 32768 bytes, and the remaining 7232 are sent after the
    // new offer. An engine that started over would accept at 0 instead of 32768.
    send(engine, 1, bytes, 0, 32'768);
    await(engine->detach());
    EXPECT_EQ(stateOf(engine, 1), State::waitingForConnection());
    attach(engine);
    wire->messages.clear();
    offer(engine, offerOf(1, "r.bin", bytes));
    send(engine, 1, bytes, 32'768);
    EXPECT_EQ(wire->messages, (std::vector<RemoteFileMessage>{{M::Accept{uuid(1), 32'768}}, {M::Done{uuid(1), "r.bin"}}}));
    EXPECT_EQ(read(destination() / "r.bin"), bytes);
}

TEST_F(RemoteFileTransferEngineIncomingTest, ALinkLossDuringPreparationKeepsThePartialAndAnswersNothing) {
    auto engine = make();
    attach(engine);
    // Queued on the strand while the preparation is under way, so the detach lands before its result.
    bool detached = false;
    // The hook runs for each notice, so the flag keeps it from detaching twice. It waits for the
    // item to be in preparation, the stage that the link loss has to interrupt.
    onNotice = [&](const std::vector<RemoteFileTransferItem>& items) {
        if (detached || items.empty() || items[0].state != State::preparing()) return;
        detached = true;
        asio::co_spawn(engine->strand(), engine->detach(), asio::detached);
    };
    offer(engine, offerOf(1, "r.bin", "0123456789"));
    ASSERT_TRUE(detached);
    EXPECT_FALSE(await(engine->isAttached()));
    // The transfer is parked rather than failed, and its sidecar stays so that a later offer can
    // take it up. No acceptance may go out, since the link it belonged to is gone.
    EXPECT_EQ(stateOf(engine, 1), State::waitingForConnection());
    EXPECT_TRUE(std::filesystem::exists(sidecarOf(1)));
    EXPECT_TRUE(wire->messages.empty());
}

TEST_F(RemoteFileTransferEngineIncomingTest, AReplayedFinishedOfferIsAnsweredWithoutTouchingTheDisk) {
    FaultInjectingFileSystem counting;
    auto engine = make(counting);
    attach(engine);
    offer(engine, offerOf(1, "a.txt", "abc"));
    send(engine, 1, "abc");
    // The injecting file system lists the calls made through it, so an unchanged count after the
    // replay shows that the answer came from memory.
    const auto calls = counting.faultPoints().size();
    const auto noticesBefore = notices.size();
    wire->messages.clear();
    offer(engine, offerOf(1, "a.txt", "abc"));
    // The acceptance names the full size, 3, which tells the sender that nothing is left to send,
    // and "done" repeats the saved name.
    EXPECT_EQ(wire->messages, (std::vector<RemoteFileMessage>{{M::Accept{uuid(1), 3}}, {M::Done{uuid(1), "a.txt"}}}));
    EXPECT_EQ(counting.faultPoints().size(), calls);
    EXPECT_EQ(notices.size(), noticesBefore);
}

TEST_F(RemoteFileTransferEngineIncomingTest, ExpiredPartialsArePurgedOnlyByTheEnginesFirstOffer) {
    std::filesystem::create_directories(partials());
    // Both files get the same age of 400 hours, so the only difference between them is whether
    // they appear before or after the engine's first offer.
    const auto stale = [&](const std::string& name) {
        write(partials() / name, "x");
        std::filesystem::last_write_time(partials() / name, std::filesystem::file_time_type::clock::now() - 400h);
    };
    // The manual clock's wall time lies years before now; move it to the real time.
    clock.setWall(std::chrono::system_clock::now());
    stale("OLD-1.part");
    auto engine = make();
    attach(engine);
    offer(engine, offerOf(1, "a", "a"));
    EXPECT_FALSE(std::filesystem::exists(partials() / "OLD-1.part"));
    stale("OLD-2.part");
    offer(engine, offerOf(2, "b", "b"));
    EXPECT_TRUE(std::filesystem::exists(partials() / "OLD-2.part"));
}

// A controller takes files it requested itself. An unrequested offer is answered with a refusal
// and creates no item.
TEST_F(RemoteFileTransferEngineIncomingTest, TheControllerRefusesAnOfferItDidNotAskFor) {
    auto engine = make(core::FileSystem::system(), RemoteFileTransferRole::controller());
    attach(engine);
    offer(engine, offerOf(1, "a", "a"));
    const std::vector<RemoteFileMessage> refused{{M::Reject{uuid(1), Failure::unsupported()}}};
    EXPECT_EQ(wire->messages, refused);
    EXPECT_TRUE(await(engine->items()).empty());
}

// --- chunks

// The chunks waiting for the strand (which writes them) are capped together: the transfer whose chunk
// finds no room fails "busy" at its turn, its partial data kept for a later offer; what came before it,
// of any transfer, is written as usual.
TEST_F(RemoteFileTransferEngineIncomingTest, AChunkPastTheHeldCapFailsItsTransferBusyAndKeepsThePartial) {
    constexpr std::size_t kChunk = 16'384;
    constexpr std::size_t kCap = RemoteFileTransferLimits::maximumHeldIncomingBytes;
    const std::string small = patterned(40'000, 'k');
    // Four chunks longer than the cap, so the chunks queued below cannot complete the file and the
    // transfer has to end by failing.
    const std::string large = patterned(kCap + 4 * kChunk, 'm');
    auto engine = make();
    attach(engine);
    offer(engine, offerOf(1, "small.bin", small));
    offer(engine, offerOf(2, "large.bin", large));
    // Nothing is handled until the contexts run: every chunk waits in the inbox meanwhile.
    for (std::size_t at = 0; at < small.size(); at += kChunk) {
        engine->receive(RemoteFileFrameCodec::encodeChunk(
            uuid(1), at, std::span(reinterpret_cast<const std::uint8_t*>(small.data()) + at,
                                   std::min(kChunk, small.size() - at))));
    }
    // The small file's three chunks are queued first and hold 40000 bytes; the rest of the cap
    // takes this many full chunks. With a cap of 1 MiB, for instance, it would be 1008576 / 16384,
    // rounded down to 61.
    const std::size_t fit = (kCap - small.size()) / kChunk;
    // Queues two chunks more than fit. The one at index `fit` finds no room, and the one after it
    // reaches a transfer that is already bound to fail and must not be written either.
    for (std::size_t i = 0; i <= fit + 1; ++i) {
        engine->receive(RemoteFileFrameCodec::encodeChunk(
            uuid(2), i * kChunk, std::span(reinterpret_cast<const std::uint8_t*>(large.data()) + i * kChunk, kChunk)));
    }
    clock.runUntilIdle();
    EXPECT_EQ(stateOf(engine, 1), State::done());
    EXPECT_EQ(read(destination() / "small.bin"), small);
    EXPECT_EQ(stateOf(engine, 2), State::failed(Failure::busy()));
    const auto& sent = wire->messages;
    // The two transfers share the wire, so the message is searched for instead of being expected
    // at a fixed place.
    EXPECT_NE(std::find(sent.begin(), sent.end(), RemoteFileMessage{M::Failed{uuid(2), Failure::busy()}}), sent.end());
    ASSERT_TRUE(std::filesystem::exists(sidecarOf(2)));
    // Exactly the chunks that had room are on disk, which makes this length the offset at which
    // the file can continue.
    EXPECT_EQ(std::filesystem::file_size(dataOf(2)), fit * kChunk);
    EXPECT_EQ(diagnostics.back().outcome, "busy");

    // The partial data waits for the sender's next offer of the file.
    auto next = make();
    wire = std::make_shared<Wire>();
    attach(next);
    offer(next, offerOf(2, "large.bin", large));
    // The new engine has no memory of the transfer, so this offset can only come from the files
    // the first one kept.
    EXPECT_EQ(wire->messages, (std::vector<RemoteFileMessage>{{M::Accept{uuid(2), fit * kChunk}}}));
}

// These failures remove the partial data, unlike the busy one above, so a later offer of the same
// id would have nothing to continue from.
TEST_F(RemoteFileTransferEngineIncomingTest, ABadChunkOrAFailedWriteEndsTheTransferAndRemovesThePartial) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::size_t length;
        std::optional<int> writeError;
        Failure reason;
    };
    // The file has ten bytes. A first chunk at offset 1 leaves a gap, and one of 11 bytes runs
    // past the end. The other two chunks are valid, and their first write fails with the given
    // error.
    const Case cases[] = {
        {"one byte off", 1, 4, std::nullopt, Failure::protocolError()},
        {"past the size", 0, 11, std::nullopt, Failure::protocolError()},
        {"volume full", 0, 4, ENOSPC, Failure::diskFull()},
        {"other write error", 0, 4, EIO, Failure::ioError()},
    };
    const std::string bytes = "0123456789";
    std::uint8_t n = 0;
    for (const auto& c : cases) {
        // The cases share one partials directory, so each takes its own id and its checks look at
        // its own files.
        ++n;
        FaultInjectingFileSystem fs;
        if (c.writeError) fs.inject({core::FileOperation::pwrite, 1, Fault::fail}, *c.writeError);
        wire = std::make_shared<Wire>();
        auto engine = make(fs);
        attach(engine);
        offer(engine, offerOf(n, "f", bytes));
        const std::string payload = patterned(c.length);
        engine->receive(RemoteFileFrameCodec::encodeChunk(
            uuid(n), c.offset, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())));
        clock.runUntilIdle();
        EXPECT_EQ(wire->messages, (std::vector<RemoteFileMessage>{{M::Accept{uuid(n), 0}}, {M::Failed{uuid(n), c.reason}}}))
            << c.what;
        EXPECT_EQ(stateOf(engine, n), State::failed(c.reason)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dataOf(n))) << c.what;
        EXPECT_FALSE(std::filesystem::exists(sidecarOf(n))) << c.what;
        // A chunk for a transfer that is not receiving is dropped without an answer.
        send(engine, n, bytes);
        EXPECT_EQ(wire->messages.size(), 2u) << c.what;
    }
}

// --- finalisation

TEST_F(RemoteFileTransferEngineIncomingTest, AWrongDigestLeavesNothingInTheDestination) {
    auto engine = make();
    attach(engine);
    // The announced size matches the three bytes sent, so the digest is the only thing that can
    // fail.
    offer(engine, {uuid(1), "a.txt", 3, sha256Of("abd")});
    send(engine, 1, "abc");
    EXPECT_EQ(wire->messages.back(), (RemoteFileMessage{M::Failed{uuid(1), Failure::hashMismatch()}}));
    EXPECT_TRUE(lumorra::testing::namesIn(destination()).empty());
    EXPECT_TRUE(lumorra::testing::namesIn(partials()).empty());
}

TEST_F(RemoteFileTransferEngineIncomingTest, AVerifiedFileIsNeverLostToANameClash) {
    struct Case {
        const char* what;
        bool existingFile;
        bool danglingLink;
        std::optional<int> moveError;  // the second rename is the move (the first writes the sidecar)
        std::string saved;
    };
    // A check that follows links takes a dangling link for a free name, so that case needs its own
    // row. EEXIST stands for a file that appears after the name was chosen, and calls for the next
    // name. EXDEV says that a rename cannot cross file systems, and the name itself stays usable.
    const Case cases[] = {
        {"a file has the name", true, false, std::nullopt, "a (2).txt"},
        {"a dangling link has the name", false, true, std::nullopt, "a (2).txt"},
        {"the name is taken at the move", false, false, EEXIST, "a (2).txt"},
        {"another file system", false, false, EXDEV, "a.txt"},
    };
    const std::string bytes = patterned(20'000);
    for (const auto& c : cases) {
        // Each case starts with an empty destination. The id can be reused because the finished
        // transfer of the case before has removed its partials.
        std::filesystem::remove_all(destination());
        std::filesystem::create_directories(destination());
        if (c.existingFile) write(destination() / "a.txt", "old");
        if (c.danglingLink) std::filesystem::create_symlink(home.path() / "nowhere", destination() / "a.txt");
        FaultInjectingFileSystem fs;
        if (c.moveError) fs.inject({core::FileOperation::renameAt, 2, Fault::fail}, *c.moveError);
        const auto messages = receiveWhole(fs, 1, "a.txt", bytes);
        ASSERT_FALSE(messages.empty()) << c.what;
        EXPECT_EQ(messages.back(), (RemoteFileMessage{M::Done{uuid(1), c.saved}})) << c.what;
        EXPECT_EQ(read(destination() / c.saved), bytes) << c.what;
        // In the EEXIST case the clash is injected and no a.txt really exists, so the saved name
        // is the only one expected.
        std::vector<std::string> names{c.saved};
        if (c.existingFile || c.danglingLink) names.push_back("a.txt");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(lumorra::testing::namesIn(destination()), names) << c.what;
        if (c.existingFile) {
            EXPECT_EQ(read(destination() / "a.txt"), "old");
        }
        if (c.danglingLink) {
            EXPECT_TRUE(std::filesystem::is_symlink(destination() / "a.txt"));
        }
        EXPECT_TRUE(lumorra::testing::namesIn(partials()).empty()) << c.what;
    }
}

// A receiving process that dies at any file call, followed by a fresh one that gets the same offer, ends
// with the file saved exactly, the old file of that name untouched and nothing else left behind.
TEST_F(RemoteFileTransferEngineIncomingTest, AReceptionCutOffAtAnyCallIsCompletedByTheNextEngine) {
    const std::string old = "old bytes";
    const std::string bytes = patterned(40'000, 'k');
    // Clears the partials as well. Leftovers of the previous round would let the reception resume,
    // and it would then make other file calls than the counted run.
    const auto reset = [&] {
        std::filesystem::remove_all(destination());
        std::filesystem::remove_all(partials());
        std::filesystem::create_directories(destination());
        write(destination() / "r.bin", old);
    };
    reset();
    // This undisturbed run lists the file calls of a whole reception, and each of them becomes a
    // point to crash at below. The old r.bin makes the saved name "r (2).bin".
    FaultInjectingFileSystem counting;
    ASSERT_EQ(receiveWhole(counting, 1, "r.bin", bytes).back(), (RemoteFileMessage{M::Done{uuid(1), "r (2).bin"}}));

    for (const auto& point : counting.faultPoints()) {
        if (point.fault != Fault::crash) continue;
        SCOPED_TRACE(::testing::Message() << static_cast<int>(point.operation) << "#" << point.occurrence);
        reset();
        FaultInjectingFileSystem dying;
        dying.inject(point);
        // The answers are ignored, since how many got out depends on where the crash came.
        receiveWhole(dying, 1, "r.bin", bytes);

        // The same id leads the fresh engine to the partial files the first one left, if there are
        // any.
        const auto messages = receiveWhole(core::FileSystem::system(), 1, "r.bin", bytes);
        ASSERT_FALSE(messages.empty());
        const auto* done = std::get_if<M::Done>(&messages.back().value);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(read(destination() / "r.bin"), old);
        auto names = lumorra::testing::namesIn(destination());
        // Here the first engine had already put "r (2).bin" in place before it died. The next one
        // cannot tell it from anyone else's file, so it saves again under the next free name, and
        // both copies must be exact.
        if (done->savedName == "r (3).bin") {
            EXPECT_EQ(names, (std::vector<std::string>{"r (2).bin", "r (3).bin", "r.bin"}));
            EXPECT_EQ(read(destination() / "r (3).bin"), bytes);
        } else {
            EXPECT_EQ(done->savedName, "r (2).bin");
            EXPECT_EQ(names, (std::vector<std::string>{"r (2).bin", "r.bin"}));
        }
        EXPECT_EQ(read(destination() / "r (2).bin"), bytes);
        EXPECT_FALSE(std::filesystem::exists(dataOf(1)));
        EXPECT_FALSE(std::filesystem::exists(sidecarOf(1)));
    }
}

TEST_F(RemoteFileTransferEngineIncomingTest, AKeptPartialAlteredBeforeTheNextEngineIsAHashMismatch) {
    const std::string bytes = patterned(40'000);
    FaultInjectingFileSystem dying;
    // By the second rename all 40000 bytes are written and only the move to the destination is
    // missing.
    dying.inject({core::FileOperation::renameAt, 2, Fault::crash});  // dies at the move
    receiveWhole(dying, 1, "r.bin", bytes);
    ASSERT_EQ(std::filesystem::file_size(dataOf(1)), 40'000u);
    {
        // Opening for both reading and writing keeps the content, so only byte 100 changes and the
        // length stays 40000. The pattern holds just the letters a to z, so '!' is sure to differ.
        // The block closes the stream before the next engine reads the file.
        std::fstream data(dataOf(1), std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(100);
        data.put('!');
    }
    const auto messages = receiveWhole(core::FileSystem::system(), 1, "r.bin", bytes);
    // The length is complete, so the file is accepted at 40000 and no chunk follows. The mismatch
    // shows that the new engine hashes what is on disk instead of relying on the length.
    EXPECT_EQ(messages, (std::vector<RemoteFileMessage>{{M::Accept{uuid(1), 40'000}},
                                                        {M::Failed{uuid(1), Failure::hashMismatch()}}}));
    EXPECT_TRUE(lumorra::testing::namesIn(destination()).empty());
    EXPECT_FALSE(std::filesystem::exists(dataOf(1)));
    EXPECT_FALSE(std::filesystem::exists(sidecarOf(1)));
}

}  // namespace
}  // namespace lumorra::protocol
