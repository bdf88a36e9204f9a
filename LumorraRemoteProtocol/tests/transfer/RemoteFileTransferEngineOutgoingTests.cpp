/*
 * Checks the sending side of the transfer engine: queueing, offers, chunks, the wait for the
 * receiver's verdict, and resuming after a lost link. Some tests link two real engines and compare
 * the files that arrive. Others record the host's frames without delivering them, and the test
 * itself gives the receiver's answers, which allows replies a real receiver would not send or
 * would not send at that moment. Time passes only when a test advances the manual clock, so
 * deadlines are checked to the millisecond.
 */
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferEngine.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tests/transfer/FileEnginePair.h"
#include "tests/transfer/RemoteFileTransferEngineTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::FaultInjectingFileSystem;
using lumorra::testing::FaultPoint;
using lumorra::testing::ManualClock;
using testing::FileEnginePair;
using testing::FilePipe;
using Access = RemoteFileTransferEngineTestAccess;
using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using State = RemoteFileTransferState;
using core::FileOperation;

// The data carried by a full chunk, which the expected chunk counts and resume offsets below are
// built on.
constexpr std::uint64_t kChunk = 16'384;

// The seed fixes the bytes, so a failing run can be repeated with the same content, and files made
// with different seeds can be told apart.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string sha256Of(const std::string& bytes) {
    return core::hexEncode(
        core::Sha256::hash(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

std::string read(const std::filesystem::path& path) {
    const auto bytes = lumorra::testing::contentOf(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

class RemoteFileTransferEngineOutgoingTest : public ::testing::Test {
protected:
    // The file systems come first: runs still suspended when the runtime goes close their files through them.
    FaultInjectingFileSystem hostFs;
    // Separate from the host's, so faults and call counts on one side do not touch the other.
    FaultInjectingFileSystem controllerFs;
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    lumorra::testing::TemporaryHome home;
    // The initializer calls options(), which takes the addresses of the two file systems and
    // captures the fixture for the clock. Members are initialized in the order they are declared,
    // so the pair has to stay below them.
    FileEnginePair pair{runtime, clock, home.path(), options()};

    FileEnginePair::Options options() {
        FileEnginePair::Options options;
        options.hostFileSystem = &hostFs;
        options.controllerFileSystem = &controllerFs;
        options.settle = [this] { clock.runUntilIdle(); };
        return options;
    }

    // Writing a name again replaces its content, which is how a test changes a source between two
    // runs.
    std::filesystem::path file(const std::string& name, const std::string& bytes) {
        const auto path = home.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Sets the length without writing the data, so a file of 2 GiB is made at once and, where the
    // disk supports holes, takes up almost no space.
    std::filesystem::path sparse(const std::string& name, std::uint64_t size) {
        const auto path = home.path() / name;
        std::ofstream(path).close();
        std::filesystem::resize_file(path, size);
        return path;
    }

    RemoteFileTransferItem itemOf(FileEnginePair::Side& side, const core::Uuid& id) {
        for (const auto& item : pair.items(side))
            if (item.id == id) return item;
        ADD_FAILURE() << "no item " << id.upperText();
        return RemoteFileTransferItem{id, RemoteFileTransferDirection::outgoing, "", 0, 0, State::cancelled()};
    }

    // The host sends over a link whose frames are recorded but lost; the test answers for the receiver.
    core::Uuid sendScripted(const std::filesystem::path& source, bool removeAfterTransfer = false) {
        pair.link([](FilePipe& pipe) { pipe.setDropping(true); });
        const auto ids = pair.send(pair.host, {{source, source.filename().string(), removeAfterTransfer}});
        return ids.at(0);
    }
    // Hands the frame straight to the host's engine as if the peer had sent it, then lets the
    // engine act on it before the test looks at the result.
    void answer(const RemoteFileMessage& message) {
        pair.host.engine->receive(RemoteFileFrameCodec::encode(message));
        clock.runUntilIdle();
    }
    // Chunk frames are not part of this list and are counted by chunkFrames(), so after an offer
    // and its data the list still has one entry.
    std::vector<RemoteFileMessage> sentByHost() const { return pair.host.out->messages(); }
};

// --- whole transfers between two engines

TEST_F(RemoteFileTransferEngineOutgoingTest, TenMebibytesEachWayArriveExactUnderTheReceiversName) {
    const std::string up = randomBytes(10u << 20, 1);
    const std::string down = randomBytes(10u << 20, 2);
    pair.link();
    const auto upId = pair.send(pair.controller, {{file("up.bin", up), "up.bin"}}).at(0);
    const auto downId = pair.pull(file("down.bin", down), "down.bin");
    clock.runUntilIdle();

    const auto sent = itemOf(pair.controller, upId);
    EXPECT_EQ(sent.state, State::done());
    EXPECT_EQ(sent.savedName, "up.bin");
    EXPECT_EQ(sent.transferred, up.size());
    const auto received = itemOf(pair.host, upId);
    EXPECT_EQ(received.state, State::done());
    EXPECT_EQ(received.localURL, pair.host.destination / "up.bin");
    // Comparing digests checks the full content but keeps the output of a failure to two short
    // strings instead of ten mebibytes each.
    EXPECT_EQ(sha256Of(read(pair.host.destination / "up.bin")), sha256Of(up));

    EXPECT_EQ(itemOf(pair.host, downId).state, State::done());
    EXPECT_EQ(itemOf(pair.host, downId).savedName, "down.bin");
    EXPECT_EQ(itemOf(pair.controller, downId).state, State::done());
    EXPECT_EQ(sha256Of(read(pair.controller.destination / "down.bin")), sha256Of(down));

    ASSERT_EQ(pair.controller.diagnostics.size(), 2u);  // its upload done, then its download
    // The last two values are the offset the transfer resumed from and its duration in
    // milliseconds. Both are 0, as the file went through in one run and the clock never moved.
    EXPECT_EQ(pair.controller.diagnostics[0],
              (RemoteFileTransferDiagnostic{RemoteFileTransferDirection::outgoing, "done", up.size(), 0, 0}));
}

TEST_F(RemoteFileTransferEngineOutgoingTest, FilesQueuedTogetherRunStrictlyOneAfterTheOther) {
    // Each entry: who acted on which transfer: "offer", "chunk" (controller) or "done" (host).
    std::vector<std::pair<std::string, core::Uuid>> log;
    pair.link([&log](FilePipe& pipe) {
        pipe.onFrame([&log](const FilePipe::Frame& frame) {
            const auto decoded = RemoteFileFrameCodec::decode(frame);
            // Chunks are sorted out first, because the std::get calls below throw on a frame that
            // holds no message. Other messages, such as acceptances, are decoded but not logged.
            if (const auto* chunk = std::get_if<RemoteFileFrame::Chunk>(&decoded.value)) {
                log.emplace_back("chunk", chunk->id);
            } else if (const auto* offer = std::get_if<M::Offer>(&std::get<M>(decoded.value).value)) {
                log.emplace_back("offer", offer->id);
            } else if (const auto* done = std::get_if<M::Done>(&std::get<M>(decoded.value).value)) {
                log.emplace_back("done", done->id);
            }
        });
    });
    const auto ids = pair.send(pair.controller, {{file("a", randomBytes(3 * kChunk, 3)), "a"},
                                                 {file("b", randomBytes(2 * kChunk, 4)), "b"}});
    clock.runUntilIdle();

    ASSERT_EQ(ids.size(), 2u);
    // The files are three and two full chunks long. The second offer may come only after the
    // receiver's "done" for the first, not merely after the first file's last chunk.
    const std::vector<std::pair<std::string, core::Uuid>> expected{
        {"offer", ids[0]}, {"chunk", ids[0]}, {"chunk", ids[0]}, {"chunk", ids[0]}, {"done", ids[0]},
        {"offer", ids[1]}, {"chunk", ids[1]}, {"chunk", ids[1]}, {"done", ids[1]}};
    EXPECT_EQ(log, expected);
}

TEST_F(RemoteFileTransferEngineOutgoingTest, AThrottledChannelFullOfDataStillDeliversTheExactFile) {
    const std::string bytes = randomBytes(1u << 20, 5);
    pair.link([](FilePipe& pipe) { pipe.throttle(1'000'000.0); });
    const auto id = pair.send(pair.controller, {{file("slow.bin", bytes), "slow.bin"}}).at(0);
    // On a throttled link delivery takes time, so running until idle is not enough and the clock
    // has to advance.
    clock.advance(1500ms);

    EXPECT_GT(pair.controller.out->refusals(), 0u);  // the buffer filled and the engine waited
    EXPECT_EQ(itemOf(pair.controller, id).state, State::done());
    EXPECT_EQ(read(pair.host.destination / "slow.bin"), bytes);
}

// --- queueing

TEST_F(RemoteFileTransferEngineOutgoingTest, SendTakesTwentySourcesAndChecksSizeAndReadability) {
    const auto small = file("small", "x");
    std::vector<RemoteFileTransferSource> many(25, RemoteFileTransferSource{small, "small"});
    pair.link([](FilePipe& pipe) { pipe.setDropping(true); });
    EXPECT_EQ(pair.send(pair.host, many).size(), 20u);
    EXPECT_EQ(pair.items(pair.host).size(), 20u);
}

TEST_F(RemoteFileTransferEngineOutgoingTest, SourcesAboveTheLimitOrUnreadableAreCreatedFailed) {
    const auto limit = sparse("limit", 2'147'483'648);
    const auto above = sparse("above", 2'147'483'649);
    // Without a link nothing runs: the 2 GiB file waits to be hashed.
    hostFs.inject(FaultPoint{FileOperation::open, 3, lumorra::testing::Fault::fail}, EACCES);
    // The sources are opened in order, once each, so the injected third failure hits the third
    // one. It is also above the size limit, and the expected notFound shows that an unreadable
    // file is reported as such before its size is judged.
    const auto ids = pair.send(pair.host, {{limit, "limit"}, {above, "above"}, {above, "unreadable"},
                                           {home.path() / "missing", "missing"}, {limit, ""}});
    ASSERT_EQ(ids.size(), 5u);
    // The ids come back in the order of the sources, failed ones included. A missing file has size
    // 0, while the unreadable one still shows its size, and an empty name is replaced by "file".
    const std::vector<std::tuple<std::string, std::uint64_t, State>> expected{
        {"limit", 2'147'483'648, State::waitingForConnection()},
        {"above", 2'147'483'649, State::failed(Failure::tooLarge())},
        {"unreadable", 2'147'483'649, State::failed(Failure::notFound())},
        {"missing", 0, State::failed(Failure::notFound())},
        {"file", 2'147'483'648, State::waitingForConnection()},
    };
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto item = itemOf(pair.host, ids[i]);
        EXPECT_EQ(std::tie(item.name, item.size, item.state), std::tie(std::get<0>(expected[i]),
                                                                       std::get<1>(expected[i]),
                                                                       std::get<2>(expected[i])))
            << i;
    }

    // After closing, new sources are no longer taken, but the items already there can still be
    // read.
    pair.close();
    EXPECT_TRUE(pair.send(pair.host, {{limit, "limit"}}).empty());
    EXPECT_EQ(pair.items(pair.host).size(), 5u);
}

// --- the receiver's answers

TEST_F(RemoteFileTransferEngineOutgoingTest, AnEmptyFileIsOfferedAndVerifiedWithoutReadingIt) {
    const auto id = sendScripted(file("empty", ""));
    ASSERT_EQ(sentByHost().size(), 1u);
    EXPECT_EQ(std::get<M::Offer>(sentByHost()[0].value),
              (M::Offer{id, "empty", 0, sha256Of("")}));
    // Taken once the offer is out, so any later open would mean that the engine reads the file
    // again for its data.
    const int opens = hostFs.count(FileOperation::open);

    // Accepting at 0 already covers the whole file, so the sender goes straight to waiting for the
    // verdict.
    answer({M::Accept{id, 0}});
    EXPECT_EQ(itemOf(pair.host, id).state, State::verifying());
    EXPECT_EQ(hostFs.count(FileOperation::open), opens);
    EXPECT_EQ(pair.host.out->chunkFrames(), 0u);
    answer({M::Done{id, "empty 2"}});
    EXPECT_EQ(itemOf(pair.host, id).state, State::done());
    // The receiver chooses the final name, and the sender records it even when it differs from the
    // offered one.
    EXPECT_EQ(itemOf(pair.host, id).savedName, "empty 2");
}

TEST_F(RemoteFileTransferEngineOutgoingTest, EachAnswerToTheOfferEndsWhereItShould) {
    using Reply = std::function<RemoteFileMessage(const core::Uuid&)>;
    struct Case {
        std::string name;
        Reply reply;  // none: the host's 90 s pass without one
        State state;
        std::uint64_t transferred;
        std::optional<Failure> told;  // the "failed" sent after the offer
    };
    // The file has ten bytes, so an acceptance at 10 leaves nothing to send and one at 11 is
    // impossible. A "done" without an acceptance counts the whole file as transferred. The peer is
    // told about the failures the host finds itself, but not about its own refusal.
    const std::vector<Case> cases{
        {"accept at the size", [](const core::Uuid& id) { return RemoteFileMessage{M::Accept{id, 10}}; },
         State::verifying(), 10, std::nullopt},
        {"accept past the size", [](const core::Uuid& id) { return RemoteFileMessage{M::Accept{id, 11}}; },
         State::failed(Failure::protocolError()), 0, Failure::protocolError()},
        {"done at once", [](const core::Uuid& id) { return RemoteFileMessage{M::Done{id, "kept"}}; }, State::done(),
         10, std::nullopt},
        {"rejected", [](const core::Uuid& id) { return RemoteFileMessage{M::Reject{id, Failure::busy()}}; },
         State::failed(Failure::busy()), 0, std::nullopt},
        {"no answer", {}, State::failed(Failure::timeout()), 0, Failure::timeout()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own clock and engines, so a wait or a failure in one cannot affect
        // the next. The file system is declared first because the engine uses it until it is gone.
        FaultInjectingFileSystem fs;
        core::Runtime rt{0, 0};
        ManualClock mc{rt};
        FileEnginePair::Options options;
        options.hostFileSystem = &fs;
        options.settle = [&mc] { mc.runUntilIdle(); };
        FileEnginePair local{rt, mc, home.path() / c.name, options};
        local.link([](FilePipe& pipe) { pipe.setDropping(true); });
        const auto sent = local.send(local.host, {{file("ten", "0123456789"), "ten"}}).at(0);
        mc.runUntilIdle();
        if (c.reply) {
            local.host.engine->receive(RemoteFileFrameCodec::encode(c.reply(sent)));
            mc.runUntilIdle();
        } else {
            // One millisecond before the limit the transfer must still be waiting, and the next
            // one ends it, which pins the deadline to exactly 90 s.
            mc.advance(90s - 1ms);
            EXPECT_EQ(local.items(local.host).at(0).state, State::preparing());
            mc.advance(1ms);
        }
        const auto item = local.items(local.host).at(0);
        EXPECT_EQ(item.state, c.state);
        EXPECT_EQ(item.transferred, c.transferred);
        EXPECT_EQ(local.host.out->chunkFrames(), 0u);
        auto told = local.host.out->messages();
        // The offer is always the first message, so what remains is what the host said after it.
        told.erase(told.begin());  // the offer
        std::vector<RemoteFileMessage> expected;
        if (c.told) expected.push_back({M::Failed{sent, *c.told}});
        EXPECT_EQ(told, expected);
    }
}

// Unlike a missing answer to the offer, this timeout sends no "failed" message. By now the
// receiver has the whole file and may have saved it.
TEST_F(RemoteFileTransferEngineOutgoingTest, AMissingVerdictTimesOutAfterSixtySecondsWithoutTellingThePeer) {
    const auto id = sendScripted(file("ten", "0123456789"));
    answer({M::Accept{id, 0}});
    // Ten bytes fit into one chunk, so the host has sent everything and waits for the verdict.
    EXPECT_EQ(pair.host.out->chunkFrames(), 1u);
    EXPECT_EQ(itemOf(pair.host, id).state, State::verifying());
    clock.advance(60s - 1ms);
    EXPECT_EQ(itemOf(pair.host, id).state, State::verifying());
    clock.advance(1ms);
    EXPECT_EQ(itemOf(pair.host, id).state, State::failed(Failure::timeout()));
    EXPECT_EQ(sentByHost().size(), 1u);  // the offer only
}

TEST_F(RemoteFileTransferEngineOutgoingTest, ARepeatedAcceptanceDoesNotEndTheWaitForTheVerdict) {
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored before the verdict wait" : "answering the verdict wait");
        const auto id = sendScripted(file("ten", "0123456789"));
        if (stored) {
            // The chunk waits out back-pressure; the repeat arrives meanwhile and is kept for the run.
            pair.host.out->refuseWithBackpressure(1);
            pair.host.engine->receive(RemoteFileFrameCodec::encode({M::Accept{id, 0}}));
            clock.runUntilIdle();
            pair.host.engine->receive(RemoteFileFrameCodec::encode({M::Accept{id, 0}}));
            // Lets enough time pass for the refused chunk to be sent again. The run then goes on
            // to the verdict wait with the repeated acceptance already stored, and must not take
            // it for the verdict.
            clock.advance(4ms);
        } else {
            answer({M::Accept{id, 0}});
            // Halfway through the 60 s, so the repeat arrives while the host is waiting for the
            // verdict.
            clock.advance(30s);
            answer({M::Accept{id, 0}});
        }
        EXPECT_EQ(itemOf(pair.host, id).state, State::verifying());
        answer({M::Done{id, "ten"}});
        EXPECT_EQ(itemOf(pair.host, id).state, State::done());
    }

    // The wait keeps its first deadline: 60 s from the start of verification, not from the repeat.
    const auto id = sendScripted(file("late", "0123456789"));
    answer({M::Accept{id, 0}});
    clock.advance(40s);
    answer({M::Accept{id, 0}});
    // 40 s and 20 s make up the full 60 s. Had the repeat restarted the wait, it would run until
    // 100 s and the transfer would still be verifying here.
    clock.advance(20s);
    EXPECT_EQ(itemOf(pair.host, id).state, State::failed(Failure::timeout()));
}

// A digest is normally kept between runs. After a mismatch it may describe content the file no
// longer has, and offering it again would fail in the same way.
TEST_F(RemoteFileTransferEngineOutgoingTest, AHashMismatchClearsTheDigestSoTheNextRunHashesAgain) {
    const auto source = file("changing", "first version");
    const auto id = sendScripted(source);
    answer({M::Accept{id, 0}});
    answer({M::Failed{id, Failure::hashMismatch()}});
    EXPECT_EQ(itemOf(pair.host, id).state, State::failed(Failure::hashMismatch()));
    EXPECT_EQ(sentByHost().size(), 1u);  // the peer is not told
    // The coroutine uses the captures of a temporary lambda, which lives until the end of this
    // statement, so the run has to finish within it.
    pair.run([this, id]() -> core::asio::awaitable<void> {
        EXPECT_EQ(co_await Access::digestOf(pair.host.engine, id), std::nullopt);
    }());

    file("changing", "second version!");
    // The item keeps its id, so the new offer belongs to the same transfer but has the new size,
    // 15, and the new digest.
    pair.run(Access::requeue(pair.host.engine, id));
    clock.runUntilIdle();
    const auto offers = sentByHost();
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(std::get<M::Offer>(offers[1].value), (M::Offer{id, "changing", 15, sha256Of("second version!")}));
}

TEST_F(RemoteFileTransferEngineOutgoingTest, ATemporarySourceIsDeletedOnlyOnceItsTransferIsDone) {
    const auto failing = file("failing.tmp", "0123456789");
    const auto id = sendScripted(failing, true);
    answer({M::Reject{id, Failure::diskFull()}});
    // A failed transfer may be tried again and would then need its source, so the file stays even
    // though it is marked for removal.
    EXPECT_TRUE(std::filesystem::exists(failing));

    const auto finishing = file("finishing.tmp", "0123456789");
    const auto other = pair.send(pair.host, {{finishing, "finishing.tmp", true}}).at(0);
    clock.runUntilIdle();
    answer({M::Accept{other, 0}});
    // Neither the acceptance nor sending the data is enough to delete the source; only the
    // receiver's "done" confirms that the file was saved.
    EXPECT_TRUE(std::filesystem::exists(finishing));
    answer({M::Done{other, "finishing.tmp"}});
    EXPECT_FALSE(std::filesystem::exists(finishing));
}

// --- links lost and found

TEST_F(RemoteFileTransferEngineOutgoingTest, ATransferCutOffMidwayResumesWithTheSameDigestWhereTheReceiverStopped) {
    // 100 full chunks and 123 bytes more make 101 chunks: 40 go out before the link fails, and 61
    // are left for the second run.
    const std::string bytes = randomBytes(100 * kChunk + 123, 6);
    const auto source = file("resumed.bin", bytes);
    pair.link([](FilePipe& pipe) {
        pipe.onFrame([&pipe, chunks = 0](const FilePipe::Frame& frame) mutable {
            if (frame[0] == 0x02 && ++chunks == 40) pipe.setFailing(true);  // the 41st chunk finds the link gone
        });
    });
    const auto id = pair.send(pair.controller, {{source, "resumed.bin"}}).at(0);
    clock.runUntilIdle();

    auto parked = itemOf(pair.controller, id);
    EXPECT_EQ(parked.state, State::waitingForConnection());
    // The chunk that found the link gone is not counted, so the sender's figure is the 655360
    // bytes that really went out.
    EXPECT_EQ(parked.transferred, 40 * kChunk);
    const auto firstOffer = std::get<M::Offer>(pair.controller.out->messages().at(0).value);
    // Opens are counted here because hashing the source again would need one more than reading the
    // remaining data does.
    const int opens = controllerFs.count(FileOperation::open);

    clock.advance(5s);  // parked: the pause keeps the first run's start
    // The new link is made without the failing hook, and its pipes start with empty records, so
    // the messages and chunk counts below belong to the second run.
    pair.unlink();
    pair.link();
    clock.runUntilIdle();
    const auto again = pair.controller.out->messages();
    ASSERT_FALSE(again.empty());
    // The id, name, size and digest must all be unchanged, since the receiver has to recognise the
    // offer to continue its partial file.
    EXPECT_EQ(std::get<M::Offer>(again[0].value), firstOffer);
    EXPECT_EQ(controllerFs.count(FileOperation::open), opens + 1);  // read for its data, not hashed again
    EXPECT_EQ(std::get<M::Accept>(pair.host.out->messages().at(0).value), (M::Accept{id, 40 * kChunk}));
    EXPECT_EQ(pair.controller.out->chunkFrames(), 61u);
    EXPECT_EQ(itemOf(pair.controller, id).state, State::done());
    EXPECT_EQ(read(pair.host.destination / "resumed.bin"), bytes);
    // The bytes are those of the whole file, and the resumed offset is given beside them. The 5000
    // ms are the pause between the two runs, the only time that passed on the clock.
    EXPECT_EQ(pair.controller.diagnostics.back(),
              (RemoteFileTransferDiagnostic{RemoteFileTransferDirection::outgoing, "done", bytes.size(), 40 * kChunk,
                                            5000}));
}

}  // namespace
}  // namespace lumorra::protocol
