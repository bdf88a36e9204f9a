/*
 * Drives one host engine with hand-written controller messages and checks how it serves a Get: the
 * announcement it sends, the chunks it streams and the audit event it records. A scripted sender
 * takes the place of the link and logs the frames, and the rig's manual clock makes time-outs
 * exact. A normal exchange runs Get, Put, Accept, chunks, Eof and then the controller's verdict;
 * the tests break off or overlap that sequence at different points. Attaching a new scripted
 * sender gives a test empty frame logs, while audits gather in the rig until cleared.
 */
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "tasks/FileTaskEngineRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Engine = RemoteFileTaskEngine;
using M = RemoteFileMessage;
using Event = RemoteFileHostAuditEvent;
using Failure = RemoteFileTransferFailure;
using testing::ScriptedSender;

// Byte i is (i * 11 + 5) modulo 256, for example 2 at i = 23 (258 - 256). A shorter pattern is a
// prefix of a longer one, which lets the tests check the announced part of a grown file.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 11 + 5);
    return bytes;
}

class RemoteFileTaskEngineGetTest : public ::testing::Test {
public:
    testing::FileTaskEngineRig rig;
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();
    core::Uuid id = core::Uuid::random();
    core::Uuid task = core::Uuid::random();
    fs::path file = rig.home.path() / "report.pdf";
    // Streams as two full chunks of 16'384 bytes and a last one of 7'232.
    std::vector<std::uint8_t> data = pattern(40'000);
    std::shared_ptr<Engine> engine;
    std::vector<std::string> resolved;  // the paths asked for

    void SetUp() override {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the engine can read it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        serve(RemoteFileSourceInfo{file, data.size(), 1'700'000'000'000});
        engine = rig.make(RemoteFileTaskRole::host);
        rig.run(engine->attach(link->sender()));
    }
    void TearDown() override { rig.run(engine->close()); }

    // Whatever path is asked for, the same source is returned, so the requested path and the file
    // on disk differ. A later call replaces the handler, which is how tests announce a size that
    // does not match the disk.
    void serve(RemoteFileSourceInfo source) {
        rig.fileSystem->onReadableFile = [this, source](const std::string& path) {
            resolved.push_back(path);
            return source;
        };
    }
    void deliver(const M& message) {
        // The clock runs what is ready without reaching later deadlines, so a reply time-out set
        // by the engine stays pending.
        engine->receive(RemoteFileFrameCodec::encode(message));
        rig.clock.runUntilIdle();
    }
    void get(const std::string& path = "/Users/me/report.pdf") { deliver(M{M::Get{id, task, path}}); }

    std::vector<M> messages() const { return link->messages(); }
    // The chunks sent, as (offset, size).
    std::vector<std::pair<std::uint64_t, std::size_t>> chunks() const {
        std::vector<std::pair<std::uint64_t, std::size_t>> out;
        for (const auto& frame : link->frames()) {
            auto decoded = RemoteFileFrameCodec::decode(frame);
            if (auto* chunk = std::get_if<RemoteFileFrame::Chunk>(&decoded.value))
                out.emplace_back(chunk->offset, chunk->payload.size());
        }
        return out;
    }
    // Timestamps are cleared so that whole events can be compared with ==.
    std::vector<Event> audits() const {
        auto out = rig.audits;
        for (auto& e : out) e.timestampMs = 0;
        return out;
    }
    // Whether the host still drives a get of `id`: a version-1 offer of that id is then its own (and
    // means nothing to it), else it goes on to the version-1 engine.
    bool drives(const core::Uuid& one) {
        const auto before = rig.legacy->received().size();
        deliver(M{M::Offer{one, "x", 1, std::string(64, 'a')}});  // nothing to a get, something to the other
        return rig.legacy->received().size() == before;
    }
    RemoteFilePut announcement(const std::string& name) const {
        return RemoteFilePut{id, task, std::nullopt, {name}, false, data.size(), 1'700'000'000'000,
                             RemoteFileConflictStrategy::keepBoth};
    }
};

// With no resolved file, the event carries the requested path and no byte count. Forbidden is
// recorded as denied, the two other reasons as failed, and the id is no longer driven afterwards.
TEST_F(RemoteFileTaskEngineGetTest, AnUnresolvedPathIsRejectedAndAuditedAsRequested) {
    struct Row {
        Failure reason;
        Event::Outcome outcome;
    };
    const std::vector<Row> rows{
        {Failure::notFound(), Event::Outcome::failed},
        {Failure::permissionDenied(), Event::Outcome::failed},
        {Failure::forbidden(), Event::Outcome::denied},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason.rawValue);
        rig.audits.clear();
        // The return type is spelled out because a body that only throws would be deduced as
        // returning void.
        rig.fileSystem->onReadableFile = [reason = row.reason](const std::string&) -> RemoteFileSourceInfo {
            throw RemoteFileTransferFailureError(reason);
        };
        get("/Users/me/Documents");
        EXPECT_EQ(messages().back(), (M{M::Reject{id, row.reason}}));
        EXPECT_EQ(audits(), (std::vector<Event>{Event{0, Event::Action::download, row.outcome, "/Users/me/Documents",
                                                      std::nullopt, row.reason.rawValue, task}}));
        EXPECT_FALSE(drives(id));
    }
}

TEST_F(RemoteFileTaskEngineGetTest, TheAnnouncementCarriesAWireName) {
    get();
    EXPECT_EQ(resolved, (std::vector<std::string>{"/Users/me/report.pdf"}));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], (M{M::Put{announcement("report.pdf")}}));

    // 300 bytes of UTF-8 cannot be a name on the controller's side.
    std::string longName;
    while (longName.size() < 300) longName += "\xC3\xA9";  // é
    serve(RemoteFileSourceInfo{rig.home.path() / longName, data.size(), 1'700'000'000'000});
    get();
    // messages() returns by value, so this copy has to stay alive while `put` points into it.
    const auto last = messages().back();
    const auto* put = std::get_if<M::Put>(&last.value);
    ASSERT_NE(put, nullptr);
    ASSERT_EQ(put->put.rel.size(), 1u);
    const std::string& announced = put->put.rel[0];
    EXPECT_TRUE(RemoteFileNaming::isValidWireName(announced));
    EXPECT_LE(announced.size(), 255u);
    EXPECT_EQ(longName.rfind(announced, 0), 0u) << "a prefix of the original name";
}

// The digest in the Eof and the byte count in the event cover the whole file, also when only the
// part from 16'384 on is streamed. An offset equal to the size is valid and yields just the Eof;
// one byte more is a protocol error.
TEST_F(RemoteFileTaskEngineGetTest, TheAcceptedOffsetDecidesWhatIsStreamedAndAudited) {
    const std::string digest = core::hexEncode(core::Sha256::hash(data));
    const std::uint64_t size = data.size();
    struct Row {
        std::string name;
        std::uint64_t offset;
        std::vector<std::pair<std::uint64_t, std::size_t>> chunks;
        M last;
        Event event;
    };
    // A resolved get is audited under the path on disk, not the requested one.
    const auto ok = Event{0, Event::Action::download, Event::Outcome::ok, file.string(), size, std::nullopt, task};
    auto failed = ok;
    failed.outcome = Event::Outcome::failed;
    failed.reason = "protocol";
    const std::vector<Row> rows{
        {"from the start", 0, {{0, 16'384}, {16'384, 16'384}, {32'768, 7'232}}, M{M::Eof{id, digest}}, ok},
        {"resumed", 16'384, {{16'384, 16'384}, {32'768, 7'232}}, M{M::Eof{id, digest}}, ok},
        {"at the size", size, {}, M{M::Eof{id, digest}}, ok},
        {"beyond the size", size + 1, {}, M{M::Failed{id, Failure::protocolError()}}, failed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link = ScriptedSender::create();
        rig.run(engine->attach(link->sender()));
        rig.audits.clear();
        get();
        deliver(M{M::Accept{id, row.offset}});
        EXPECT_EQ(chunks(), row.chunks);
        EXPECT_EQ(messages().back(), row.last);
        EXPECT_EQ(audits(), (std::vector<Event>{row.event}));
        // The controller's verdict ends the get; it records nothing more.
        deliver(M{M::Failed{id, Failure::hashMismatch()}});
        EXPECT_EQ(audits().size(), 1u);
        EXPECT_FALSE(drives(id));
    }
}

// The file on disk against the size the host announced: the range and the digest of the whole file.
TEST_F(RemoteFileTaskEngineGetTest, TheStreamSendsTheAnnouncedRangeOrFailsWhenTheFileShrank) {
    using Chunks = std::vector<std::pair<std::uint64_t, std::size_t>>;
    struct Row {
        std::string name;
        std::size_t fileBytes;
        std::uint64_t announced;
        std::uint64_t offset;
        Chunks chunks;
        std::optional<Failure> failure;  // none: the end is sent with the digest
    };
    // In the shrunk row 3'616 of the 20'000 bytes remain after the first chunk, too few for the
    // second, and no short chunk goes out. In the last row the file ends at 10'000, before the
    // accepted offset of 20'000, so the skipped prefix cannot be read for the digest and nothing
    // is streamed.
    const std::vector<Row> rows{
        {"empty", 0, 0, 0, {}, std::nullopt},
        {"grown after the size was fixed", 50'000, 40'000, 0, {{0, 16'384}, {16'384, 16'384}, {32'768, 7'232}},
         std::nullopt},
        {"shrunk", 20'000, 40'000, 0, {{0, 16'384}}, Failure::notResumable()},
        {"a prefix beyond the file", 10'000, 40'000, 20'000, {}, Failure::notResumable()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link = ScriptedSender::create();
        rig.run(engine->attach(link->sender()));
        rig.audits.clear();
        const auto bytes = pattern(row.fileBytes);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        serve(RemoteFileSourceInfo{file, row.announced, 0});
        get();
        deliver(M{M::Accept{id, row.offset}});
        EXPECT_EQ(chunks(), row.chunks);
        if (row.failure) {
            EXPECT_EQ(messages().back(), (M{M::Failed{id, *row.failure}}));
            ASSERT_EQ(audits().size(), 1u);
            EXPECT_EQ(audits()[0].reason, std::optional<std::string>(row.failure->rawValue));
            EXPECT_EQ(audits()[0].byteCount, std::optional<std::uint64_t>(row.announced));
        } else {
            // Only the announced range is hashed. In the rows without a failure it is no longer
            // than the file, so the span stays within `bytes`.
            const auto digest = core::hexEncode(
                core::Sha256::hash(std::span(bytes.data(), static_cast<std::size_t>(row.announced))));
            EXPECT_EQ(messages().back(), (M{M::Eof{id, digest}}));
            ASSERT_EQ(audits().size(), 1u);
            EXPECT_EQ(audits()[0].outcome, Event::Outcome::ok);
        }
        deliver(M{M::Done{id, "report.pdf"}});
    }
}

TEST_F(RemoteFileTaskEngineGetTest, ARejectionWhileStreamingStopsBeforeTheNextRead) {
    get();
    // The first chunk is held back while the rejection arrives and is handled.
    link->onCall([this] {
        // The Put was the first call on this link, so the second is the first chunk. The message
        // goes straight to receive because deliver would run the clock again from inside a running
        // send.
        if (link->calls() != 2) return;
        link->backpressure(1);
        engine->receive(RemoteFileFrameCodec::encode(M{M::Reject{id, Failure::busy()}}));
    });
    deliver(M{M::Accept{id, 0}});
    // Lets the wait caused by the back-pressure end; a get that was still alive would go on
    // streaming here.
    rig.clock.advance(Engine::backpressurePause);
    EXPECT_LE(chunks().size(), 1u);  // at most the chunk in flight
    EXPECT_FALSE(std::holds_alternative<M::Eof>(messages().back().value));
    EXPECT_TRUE(rig.audits.empty());
    EXPECT_FALSE(drives(id));
}

// None of these endings moved any data, so nothing is audited and no message follows the Put.
TEST_F(RemoteFileTaskEngineGetTest, AnswersOtherThanAcceptEndTheGetSilently) {
    struct Row {
        std::string name;
        std::optional<M> answer;  // none: the reply time-out passes
    };
    const std::vector<Row> rows{
        {"skipped", M{M::Skipped{id}}},
        {"rejected", M{M::Reject{id, Failure::exists()}}},
        {"done", M{M::Done{id, "report.pdf"}}},
        {"no answer", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link = ScriptedSender::create();
        rig.run(engine->attach(link->sender()));
        get();
        ASSERT_TRUE(drives(id));
        if (row.answer) {
            deliver(*row.answer);
        } else {
            // One millisecond short of 90 seconds the get is still driven, and the next
            // millisecond ends it. The probe in between does not renew the wait.
            rig.clock.advance(90s - 1ms);
            EXPECT_TRUE(drives(id));
            rig.clock.advance(1ms);
        }
        EXPECT_EQ(messages(), (std::vector<M>{M{M::Put{announcement("report.pdf")}}}));
        EXPECT_TRUE(rig.audits.empty());
        EXPECT_FALSE(drives(id));
    }
}

// A pause ends the get on the host rather than suspending it: no Eof follows, and the id is no
// longer driven once the pause is handled.
TEST_F(RemoteFileTaskEngineGetTest, APauseWhileStreamingEndsTheStreamWithoutAnEvent) {
    get();
    // The first chunk is held back while the pause arrives and is handled.
    link->onCall([this] {
        if (link->calls() != 2) return;
        link->backpressure(1);
        engine->receive(RemoteFileFrameCodec::encode(M{M::Pause{id}}));
    });
    deliver(M{M::Accept{id, 0}});
    rig.clock.advance(Engine::backpressurePause);
    EXPECT_LE(chunks().size(), 1u);
    EXPECT_FALSE(std::holds_alternative<M::Eof>(messages().back().value));
    EXPECT_TRUE(rig.audits.empty());
    EXPECT_FALSE(drives(id));
}

// Ownership goes to the latest Get of an id. The older run has to notice this and leave without
// removing the newer run's entry, sending a failure or recording an event, whether it was waiting
// for an Accept or streaming.
TEST_F(RemoteFileTaskEngineGetTest, ASecondGetOfTheSameIdTakesOverFromTheFirst) {
    get();
    get();
    // The first get's wait was superseded and it ended, leaving the second's run in place.
    EXPECT_EQ(messages().size(), 2u);
    EXPECT_TRUE(drives(id));
    EXPECT_TRUE(rig.audits.empty());
    deliver(M{M::Accept{id, 0}});
    EXPECT_TRUE(std::holds_alternative<M::Eof>(messages().back().value));
    EXPECT_EQ(rig.audits.size(), 1u);

    // A get that arrives while the first streams stops it at its next ownership check.
    link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));
    rig.audits.clear();
    get();
    link->onCall([this] {
        if (link->calls() != 2) return;
        link->backpressure(1);
        engine->receive(RemoteFileFrameCodec::encode(M{M::Get{id, task, "/Users/me/report.pdf"}}));
    });
    deliver(M{M::Accept{id, 0}});
    rig.clock.advance(Engine::backpressurePause);
    link->onCall({});
    EXPECT_TRUE(rig.audits.empty());
    EXPECT_TRUE(drives(id));
    const auto sent = messages();
    const auto announced =
        std::count_if(sent.begin(), sent.end(), [](const M& m) { return std::holds_alternative<M::Put>(m.value); });
    // One Put for each Get; the Accept that follows is taken by the second run.
    EXPECT_EQ(announced, 2);
    deliver(M{M::Accept{id, 0}});
    EXPECT_TRUE(std::holds_alternative<M::Eof>(messages().back().value));
    EXPECT_EQ(rig.audits.size(), 1u);
}

TEST_F(RemoteFileTaskEngineGetTest, GetsBeyondTheCapAreBusyAndTheRestComplete) {
    // The cap is set in the rig's configuration before an engine is made, so the one from SetUp is
    // closed and replaced.
    rig.run(engine->close());
    rig.configuration.maximumConcurrentIncoming = 2;
    engine = rig.make(RemoteFileTaskRole::host);
    link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));
    const std::vector<core::Uuid> ids{core::Uuid::random(), core::Uuid::random(), core::Uuid::random()};
    // No Accept has been sent yet: gets that only wait for an answer already take up places, so
    // the third is refused at once.
    for (const auto& one : ids) deliver(M{M::Get{one, task, "/Users/me/report.pdf"}});
    EXPECT_EQ(messages().back(), (M{M::Reject{ids[2], Failure::busy()}}));
    ASSERT_FALSE(audits().empty());
    EXPECT_EQ(audits().back(), (Event{0, Event::Action::download, Event::Outcome::failed, "/Users/me/report.pdf",
                                      std::nullopt, Failure::busy().rawValue, task}));

    // Looks for the Eof by id, so the order in which the two streams finish does not matter.
    auto ended = [this](const core::Uuid& one) {
        const auto all = messages();
        return std::any_of(all.begin(), all.end(), [&](const M& m) {
            const auto* eof = std::get_if<M::Eof>(&m.value);
            return eof && eof->id == one;
        });
    };
    for (std::size_t i = 0; i < 2; ++i) deliver(M{M::Accept{ids[i], 0}});
    EXPECT_TRUE(ended(ids[0]));
    EXPECT_TRUE(ended(ids[1]));
    // After the controller's Done for both, a further Get is announced instead of refused as busy.
    for (std::size_t i = 0; i < 2; ++i) deliver(M{M::Done{ids[i], "report.pdf"}});

    // Their places are free again.
    const core::Uuid later = core::Uuid::random();
    deliver(M{M::Get{later, task, "/Users/me/report.pdf"}});
    const auto last = messages().back();
    const auto* announced = std::get_if<M::Put>(&last.value);
    ASSERT_NE(announced, nullptr);
    EXPECT_EQ(announced->put.id, later);
}

}  // namespace
}  // namespace lumorra::protocol
