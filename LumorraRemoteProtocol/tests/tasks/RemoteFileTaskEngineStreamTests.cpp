#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tasks/FileTaskEngineRig.h"
#include "tasks/RemoteFileTaskEngineTestAccess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using Access = RemoteFileTaskEngineTestAccess;
using Engine = RemoteFileTaskEngine;
using Outcome = Engine::StreamOutcome;
using M = RemoteFileMessage;
using testing::ScriptedSender;

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return bytes;
}

std::string digestOf(std::span<const std::uint8_t> bytes) { return core::hexEncode(core::Sha256::hash(bytes)); }

class RemoteFileTaskEngineStreamTest : public ::testing::Test {
public:
    testing::FileTaskEngineRig rig;
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();
    core::Uuid id = core::Uuid::random();
    core::Uuid run = core::Uuid::random();
    fs::path file = rig.home.path() / "source.bin";
    std::shared_ptr<Engine> engine;

    void start() {
        engine = rig.make(RemoteFileTaskRole::host);
        rig.run(engine->attach(link->sender()));
        rig.run(Access::setRun(engine, id, run));
    }
    void writeFile(const std::vector<std::uint8_t>& bytes) {
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    // The chunks sent, as (offset, size), and the end's digest when one was sent.
    std::pair<std::vector<std::pair<std::uint64_t, std::size_t>>, std::optional<std::string>> sent() const {
        std::vector<std::pair<std::uint64_t, std::size_t>> chunks;
        std::optional<std::string> digest;
        for (const auto& frame : link->frames()) {
            auto decoded = RemoteFileFrameCodec::decode(frame);
            if (auto* chunk = std::get_if<RemoteFileFrame::Chunk>(&decoded.value)) {
                chunks.emplace_back(chunk->offset, chunk->payload.size());
            } else if (auto* eof = std::get_if<M::Eof>(&std::get<M>(decoded.value).value)) {
                digest = eof->sha256;
            }
        }
        return {chunks, digest};
    }
};

TEST_F(RemoteFileTaskEngineStreamTest, SendsTheRangeAndTheDigestOfTheWholeFile) {
    using Chunks = std::vector<std::pair<std::uint64_t, std::size_t>>;
    struct Row {
        std::string name;
        std::size_t fileBytes;
        std::uint64_t size;
        std::uint64_t offset;
        Outcome outcome;
        Chunks chunks;
        bool ended;
    };
    const Outcome sentAll{Outcome::Sent{}};
    const std::vector<Row> rows{
        {"empty", 0, 0, 0, sentAll, {}, true},
        {"from the start", 40'000, 40'000, 0, sentAll, {{0, 16'384}, {16'384, 16'384}, {32'768, 7'232}}, true},
        {"resumed", 40'000, 40'000, 16'384, sentAll, {{16'384, 16'384}, {32'768, 7'232}}, true},
        {"offset at the size", 20'000, 20'000, 20'000, sentAll, {}, true},
        {"grown after the size was fixed", 50'000, 40'000, 0, sentAll,
         {{0, 16'384}, {16'384, 16'384}, {32'768, 7'232}}, true},
        {"shrunk", 20'000, 40'000, 0, Outcome{Outcome::Failed{RemoteFileTransferFailure::notResumable()}},
         {{0, 16'384}}, false},
        {"prefix beyond the file", 10'000, 40'000, 20'000,
         Outcome{Outcome::Failed{RemoteFileTransferFailure::notResumable()}}, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link = ScriptedSender::create();
        start();
        const auto bytes = pattern(row.fileBytes);
        writeFile(bytes);
        EXPECT_EQ(rig.run(Access::streamFile(engine, id, file, row.size, row.offset, run)), row.outcome);
        const auto [chunks, digest] = sent();
        EXPECT_EQ(chunks, row.chunks);
        ASSERT_EQ(digest.has_value(), row.ended);
        if (row.ended) {
            EXPECT_EQ(*digest, digestOf(std::span(bytes.data(), static_cast<std::size_t>(row.size))));
        }
        rig.run(engine->close());
    }
}

TEST_F(RemoteFileTaskEngineStreamTest, ARejectionWhileStreamingStopsBeforeTheNextRead) {
    start();
    writeFile(pattern(40'000));
    // The first chunk is held back while the rejection arrives and is handled.
    link->onCall([this] {
        if (link->calls() != 1) return;
        link->backpressure(1);
        engine->receive(RemoteFileFrameCodec::encode(M{M::Reject{id, RemoteFileTransferFailure::busy()}}));
    });
    auto streaming = rig.start(Access::streamFile(engine, id, file, 40'000, 0, run));
    rig.clock.advance(Engine::backpressurePause);
    ASSERT_TRUE(streaming.done());
    const auto outcome = streaming.value();
    EXPECT_EQ(outcome, (Outcome{Outcome::Peer{Engine::Reply{Engine::Reply::Rejected{RemoteFileTransferFailure::busy()}}}}));
    const auto [chunks, digest] = sent();
    EXPECT_LE(chunks.size(), 1u);  // at most the chunk in flight
    EXPECT_FALSE(digest);
}

TEST_F(RemoteFileTaskEngineStreamTest, ALostRunIsInterrupted) {
    start();
    writeFile(pattern(100));
    EXPECT_EQ(rig.run(Access::streamFile(engine, id, file, 100, 0, core::Uuid::random())),
              (Outcome{Outcome::Interrupted{}}));
    EXPECT_TRUE(link->frames().empty());
}

}  // namespace
}  // namespace lumorra::protocol
