/*
 * Checks which frames the task engine handles itself, which it hands to the version-1 engine and
 * which it drops, depending on role, protocol version and the transfers it owns. The fixture
 * attaches an engine to a scripted link, feeds it encoded frames and runs the clock until idle, so
 * the effects can be read at once from the link, the legacy recorder and the rig's lists. Uploads
 * and downloads are set up by restoring a prepared task, which gives the engine a transfer id that
 * later messages can refer to.
 */
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tasks/FileTaskEngineRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using M = RemoteFileMessage;
using Version = RemoteFileTransferProtocolVersion;
using testing::Frame;
using testing::ScriptedSender;

class RemoteFileTaskEngineDispatchTest : public ::testing::Test {
protected:
    testing::FileTaskEngineRig rig;
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();

    std::shared_ptr<RemoteFileTaskEngine> attached(RemoteFileTaskRole role, Version version = Version::v2,
                                                   bool withLegacy = true) {
        // Attaches to the current `link`, so a test that needs an empty list of messages replaces
        // `link` first.
        auto engine = rig.make(role, version, withLegacy);
        rig.run(engine->attach(link->sender()));
        return engine;
    }
    static Frame control(const M& message) { return RemoteFileFrameCodec::encode(message); }
    void deliver(const std::shared_ptr<RemoteFileTaskEngine>& engine, const Frame& frame) {
        engine->receive(frame);
        rig.clock.runUntilIdle();
    }
    // A planned upload of one file of `size` bytes, resumed, its put on the wire.
    RemoteFileTask upload(const std::shared_ptr<RemoteFileTaskEngine>& engine, std::size_t size) {
        // The source is a real file of the announced length, under a new name each time so that
        // several uploads do not collide.
        const auto source = rig.home.path() / ("src-" + core::Uuid::random().upperText());
        std::ofstream(source, std::ios::binary) << std::string(size, 'u');
        RemoteFileTask t;
        t.id = core::Uuid::random();
        t.name = "file";
        t.source = {RemoteFileSide::local, source.string()};
        t.destination = {RemoteFileSide::remote, "/dest"};
        t.files = {RemoteFileTaskFile{core::Uuid::random(), {"file"}, false, source.string(), size, 0, 0, {}}};
        RemoteFileTaskEngine::recount(t);
        rig.restore(engine, {t}, true);
        // This is the caller's copy, useful for its ids. It does not follow the engine's progress,
        // which has to be read through rig.task().
        return t;
    }
    std::size_t chunks() const {
        std::size_t n = 0;
        // Counts frames that begin with 0x02, the chunk frames; control messages begin with 0x01.
        // The test for an empty frame has to come before the look at its first byte.
        for (const auto& f : link->frames()) n += !f.empty() && f[0] == 0x02;
        return n;
    }
    // Has the form of a host's answer to a get: no destination, and the name and the size of 3
    // that the download task below expects.
    static RemoteFilePut put(const core::Uuid& id) {
        return RemoteFilePut{id, core::Uuid::random(), std::nullopt, {"a.txt"}, false, 3, 0,
                             RemoteFileConflictStrategy::keepBoth};
    }
};

TEST_F(RemoteFileTaskEngineDispatchTest, FramesThatAreNotTheEnginesOwnGoToTheLegacyEngine) {
    const core::Uuid id = core::Uuid::random();
    const Frame offer = control(M{M::Offer{id, "a.txt", 3, std::string(64, 'a')}});
    const Frame cancel = control(M{M::Cancel{id}});
    const Frame chunk = RemoteFileFrameCodec::encodeChunk(id, 0, std::vector<std::uint8_t>{1, 2, 3});
    const Frame ls = control(M{M::Ls{core::Uuid::random(), "/", 0}});
    // Well-formed JSON with a type the engine does not know. Unlike a frame that cannot be
    // decoded, it may still mean something to the version-1 engine.
    const Frame unknownType = Frame{0x01, '{', '"', 't', 'y', 'p', 'e', '"', ':', '"', 'x', '"', '}'};
    struct Row {
        std::string name;
        RemoteFileTaskRole role;
        Version version;
        Frame frame;
        bool toLegacy;
    };
    // The same ls is handled by a host, ignored by a version-2 controller and passed on by a
    // version-1 controller. That last one relays even a first byte of 0x03, which a version-2 host
    // drops.
    const std::vector<Row> rows{
        {"host, version-1 offer of an unknown id", RemoteFileTaskRole::host, Version::v2, offer, true},
        {"host, version-1 cancel of an unknown id", RemoteFileTaskRole::host, Version::v2, cancel, true},
        {"host, chunk without a receipt", RemoteFileTaskRole::host, Version::v2, chunk, true},
        {"host, unknown type", RemoteFileTaskRole::host, Version::v2, unknownType, true},
        {"host, ls", RemoteFileTaskRole::host, Version::v2, ls, false},
        {"host, first byte 0x03", RemoteFileTaskRole::host, Version::v2, Frame{0x03, 0x00}, false},
        {"version-1 controller, ls", RemoteFileTaskRole::controller, Version::v1, ls, true},
        {"version-1 controller, first byte 0x03", RemoteFileTaskRole::controller, Version::v1, Frame{0x03}, true},
        {"version-2 controller, ls", RemoteFileTaskRole::controller, Version::v2, ls, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new recorder for each row, set before the engine is made, so that frames from earlier
        // rows do not count.
        rig.legacy = std::make_shared<testing::RecordingLegacyEngine>(rig.runtime.workers());
        auto engine = attached(row.role, row.version);
        deliver(engine, row.frame);
        // The whole frame is compared, so it has to be passed on once and with its bytes
        // unchanged.
        EXPECT_EQ(rig.legacy->received(), row.toLegacy ? std::vector<Frame>{row.frame} : std::vector<Frame>{});
        rig.run(engine->close());
    }
    // Without a legacy engine the same frames are dropped.
    link = ScriptedSender::create();
    auto alone = attached(RemoteFileTaskRole::host, Version::v2, false);
    deliver(alone, chunk);
    deliver(alone, offer);
    // Dropped also means unanswered: the sender gets no error for these frames.
    EXPECT_EQ(link->calls(), 0u);
    rig.run(alone->close());
}

TEST_F(RemoteFileTaskEngineDispatchTest, AVersionOneMessageOfAnOwnedTransferIsTheEnginesOwn) {
    auto engine = attached(RemoteFileTaskRole::controller);
    const auto t = upload(engine, 20'000);
    const auto id = t.files.at(0).id;
    // An accept of an unknown id would be a matter for the version-1 engine. This id belongs to
    // the restored upload, so the engine has to claim the message.
    deliver(engine, control(M{M::Accept{id, 0}}));
    EXPECT_TRUE(rig.legacy->received().empty());
    // The acceptance started the stream: both chunks and the end went out.
    EXPECT_EQ(chunks(), 2u);
    EXPECT_TRUE(std::holds_alternative<M::Eof>(link->messages().back().value));
    rig.run(engine->close());
}

TEST_F(RemoteFileTaskEngineDispatchTest, AnUndecodableFrameDoesNotDisturbTheNextOne) {
    auto engine = attached(RemoteFileTaskRole::controller);
    const auto t = upload(engine, 3);
    const auto id = t.files.at(0).id;
    // Two kinds of broken frame: an unknown first byte, and a control frame whose JSON stops after
    // the opening brace.
    deliver(engine, Frame{0x03, 0x01});
    deliver(engine, Frame{0x01, '{'});
    deliver(engine, control(M{M::Skipped{id}}));
    // The skip was applied, so the two frames before it neither ended the upload nor stopped the
    // handling of input.
    EXPECT_EQ(rig.task(engine, t.id)->files.at(0).state, RemoteFileTaskFileState::skipped());
    EXPECT_EQ(link->messages().size(), 1u);  // the put, no answer to the bad frames
    EXPECT_TRUE(rig.legacy->received().empty());
    rig.run(engine->close());
}

TEST_F(RemoteFileTaskEngineDispatchTest, HostRequestsAtAControllerAreIgnored) {
    auto engine = attached(RemoteFileTaskRole::controller);
    const core::Uuid request = core::Uuid::random();
    // Several of these would change or list the controller's own disk if they were carried out, so
    // the checks cover the file system as well as the link and the legacy engine.
    const std::vector<M> requests{
        M{M::Ls{request, "/", 0}},
        M{M::Mkdir{request, "/", "a"}},
        M{M::Rename{request, "/", "a", "b"}},
        M{M::Delete{request, {"/a"}}},
        M{M::Exists{request, "/", {"a"}}},
        M{M::Scan{request, "/", 0}},
        M{M::Get{core::Uuid::random(), core::Uuid::random(), "/a"}},
    };
    for (const auto& message : requests) deliver(engine, control(message));
    EXPECT_TRUE(rig.fileSystem->calls().empty());
    EXPECT_EQ(link->calls(), 0u);
    EXPECT_TRUE(rig.legacy->received().empty());
    rig.run(engine->close());
}

// The host's put answers the get that waits for it, also when it comes before the wait began (while
// the get was still being written); one that nobody asked for is dropped.
TEST_F(RemoteFileTaskEngineDispatchTest, APutAtAControllerAnswersItsWaitOrItsRun) {
    rig.fileSystem->onReceiveDirectory = [this](const std::optional<std::string>&, const std::vector<std::string>&) {
        return rig.home.path();
    };
    rig.configuration.availableCapacity = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(); };
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "before the wait" : "during the wait");
        link = ScriptedSender::create();
        auto engine = rig.make(RemoteFileTaskRole::controller);
        const core::Uuid file = core::Uuid::random();
        RemoteFileTask t;
        t.id = core::Uuid::random();
        t.direction = RemoteFileTaskDirection::download;
        t.name = "a.txt";
        t.source = {RemoteFileSide::remote, "/r/a.txt"};
        t.destination = {RemoteFileSide::local, rig.home.path().string()};
        t.files = {RemoteFileTaskFile{file, {"a.txt"}, false, "/r/a.txt", 3, 0, 0, {}}};
        RemoteFileTaskEngine::recount(t);
        // The task is restored before the engine is attached, so the get goes out during attach(),
        // after the hook below is in place.
        rig.restore(engine, {t}, true);
        if (early) {
            link->onCall([&] {
                // The hook runs on each send. Without this check the acceptance would set it off
                // again and deliver a second put.
                if (link->calls() != 1) return;
                link->backpressure(1);  // the get waits while the put is handled
                engine->receive(control(M{M::Put{put(file)}}));
            });
        }
        rig.run(engine->attach(link->sender()));
        if (!early) deliver(engine, control(M{M::Put{put(file)}}));
        // Lets the pause after backpressure run out, so the held get is written and the put that
        // came early can be matched to it.
        rig.clock.advance(RemoteFileTaskEngine::backpressurePause);
        const auto messages = link->messages();
        // Exactly two messages: the get is not repeated and the put is accepted once, whichever
        // came first.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<M::Get>(messages[0].value));
        EXPECT_EQ(messages[1], (M{M::Accept{file, 0}}));
        // The hook refers to this pass's local `engine`, so it is removed before the engine is
        // closed and goes out of scope.
        link->onCall({});
        rig.run(engine->close());
    }

    link = ScriptedSender::create();
    auto engine = attached(RemoteFileTaskRole::controller);
    deliver(engine, control(M{M::Put{put(core::Uuid::random())}}));
    // A put for an id the controller never asked for starts no receipt and is not offered to the
    // version-1 engine either.
    EXPECT_EQ(link->calls(), 0u);
    EXPECT_TRUE(rig.legacy->received().empty());
    rig.run(engine->close());
}

TEST_F(RemoteFileTaskEngineDispatchTest, TaskEndIsReportedByAHostWhenAnyFileFinished) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Row {
        RemoteFileTaskRole role;
        std::int64_t ok;
        std::int64_t failed;
        bool reported;
    };
    // The two counts must not simply be added: kMax + kMax overflows a signed 64-bit integer,
    // while kMax - 1 + 1 is the largest sum that still fits. Either count above zero is enough for
    // a report.
    const std::vector<Row> rows{
        {RemoteFileTaskRole::host, 0, 0, false},
        {RemoteFileTaskRole::host, 1, 0, true},
        {RemoteFileTaskRole::host, 0, 1, true},
        {RemoteFileTaskRole::host, kMax, kMax, true},
        {RemoteFileTaskRole::host, kMax - 1, 1, true},
        {RemoteFileTaskRole::controller, 1, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.ok) + " + " + std::to_string(row.failed));
        rig.taskEnds.clear();
        auto engine = attached(row.role);
        const RemoteFileTaskEnd end{core::Uuid::random(), RemoteFileHostDirection::toHost, row.ok, row.failed, "t", 2, "/x"};
        deliver(engine, control(M{M::TaskEnd{end}}));
        // Compares whole values, so the counts and the other fields have to arrive as they were
        // sent.
        EXPECT_EQ(rig.taskEnds, row.reported ? std::vector<RemoteFileTaskEnd>{end} : std::vector<RemoteFileTaskEnd>{});
        rig.run(engine->close());
    }
}

}  // namespace
}  // namespace lumorra::protocol
