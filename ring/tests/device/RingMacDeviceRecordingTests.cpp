/*
 * Feeds a ready RingMacDevice with what a ring sends about recordings and checks what it emits and
 * writes back. A live recording goes from its start event through audio chunks to a seal, and is
 * decoded on the way; a retrieval begins with a manifest item and is only stored. In both cases
 * chunks go to a store on disk, a have tells the ring which are held, and an ack follows once the
 * sealed recording is whole. The helpers run the event loop after each step, and settle() moves
 * the starting point for both events and writes, so the checks depend on where it is called.
 */
#include "ring/device/RingMacDevice.h"

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Hex.h"
#include "ring/protocol/RingCommands.h"
#include "ring/testing/audio/OpusRecording.h"
#include "ring/testing/device/RingMacDeviceRig.h"
#include "ring/testing/device/RingRecordingFixtures.h"

#include <gtest/gtest.h>

namespace lumorra::ring {
namespace {

using namespace std::chrono_literals;
using audiotest::OpusRecording;
using devicetest::Access;
using devicetest::Bytes;
using devicetest::kAccount;
using devicetest::RecordingChunks;
using devicetest::recordingId;

// Seal reasons: a release lets a live stream finish normally, while a closed case interrupts it.
constexpr std::uint8_t kRelease = 1;
constexpr std::uint8_t kCaseClosed = 3;
// Manifest item states. The manifest test also passes 0 and 1 as bare numbers, for items that are
// unknown or still recording.
constexpr std::uint8_t kSealed = 2, kAcked = 3, kOverwritten = 4, kDamaged = 5;

class RingMacDeviceRecordingTest : public ::testing::Test, public devicetest::RingMacDeviceRig {
protected:
    void SetUp() override {
        // Set before start(), so the device begins on the file system in which a test can make a
        // chosen operation fail.
        fileSystem = &faulty;
        start();
        configure();
        callRaw("status", nlohmann::json{{"account", kAccount}}.dump(), recorder());
        ring = authorizedRing();
        ASSERT_EQ(state(), "ready");
        // Takes the route the device itself wrote when the session began. Events sent by the ring
        // have to carry the same route, or a start opens no stream.
        route = writtenRoute(*ring).value_or(RingProtocol::RouteSnapshot{});
        // A start with context token 0 is refused, so with a zero here the live tests would fail
        // for a reason that has nothing to do with them.
        ASSERT_NE(route.contextToken, 0u);
        settle();
    }

    // Forgets the events and writes so far.
    void settle() {
        // Events are erased, but the ring's list of writes is kept; only the position from which
        // writes() reads is moved to its end.
        events.clear();
        seen = ring->written().size();
    }
    std::vector<Bytes> writes() {
        const auto all = ring->written();
        // The min keeps the start of the range within the list should it ever be shorter than the
        // remembered position.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end()};
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& event : events) out.push_back(event.name);
        return out;
    }

    // The event loop runs after the send, so a test can check the effects on its next line.
    void event(const Bytes& value) {
        ring->sendEvent(value);
        run();
    }
    void chunk(const RecordingChunks& recording, std::size_t index) {
        const auto& c = recording.chunks[index];
        ring->sendAudio(recording.id, c.index, c.offset, c.data, c.hash);
        run();
    }
    // Half open: sends the chunks from the first index up to but not including the second, in
    // order.
    void chunks(const RecordingChunks& recording, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) chunk(recording, i);
    }
    void started(const RecordingChunks& recording, RingProtocol::RouteSnapshot snapshot) {
        event(devicetest::startedEvent(recording.id, snapshot));
    }
    // The snapshot is optional because a default argument cannot name a non-static member such as
    // route; left out, it means the route of the current session.
    void sealed(const RecordingChunks& recording, std::uint8_t reason = kRelease,
                std::optional<RingProtocol::RouteSnapshot> snapshot = std::nullopt) {
        event(devicetest::sealedEvent(recording.id, recording.length(), recording.count(), recording.hash, reason,
                                      snapshot.value_or(route)));
    }
    void manifest(const RecordingChunks& recording, std::uint8_t state, std::uint32_t startUnix = 1600000000) {
        event(devicetest::manifestEvent(recording.id, state, kRelease, recording.length(), recording.count(),
                                        recording.hash, startUnix, route));
    }

    Bytes ack(const RecordingChunks& recording) const {
        return RingProtocol::ack(recording.recordingId(), recording.length(), recording.hash);
    }
    // The ranges in these tests start at 0, so the second number is how many chunks are held from
    // the beginning: after chunks 0 to 3 it is {0, 4}.
    static Bytes have(const RecordingChunks& recording, std::vector<ChunkRange> ranges) {
        return RingProtocol::have(recording.recordingId(), ranges);
    }
    static Bytes delivered(const RecordingChunks& recording, bool inserted) {
        return RingProtocol::deliveryResult(recording.recordingId(), recording.length(), recording.hash, inserted);
    }

    // The recording's entry in the snapshot, or null.
    nlohmann::json record(const RecordingChunks& recording) {
        const auto snapshot = Access::snapshot(*device);
        for (const auto& entry : snapshot["records"])
            if (entry["id"] == recording.recordingId().hex()) return entry;
        return nullptr;
    }
    // Sealed, stored whole and confirmed, as an earlier session would have left it.
    void storeConfirmed(const RecordingChunks& recording) {
        // A second store over the same root, separate from the device's own, leaves its result on
        // disk for the device to find. The seal goes in first and the chunks next, since
        // complete() can hold only when the sealed count and length are reached.
        RingRecordStore store(root());
        store.recordSeal(kAccount, recording.recordingId(), {recording.length(), recording.count(), recording.hash, 1},
                         1600000000, std::nullopt);
        for (const auto& c : recording.chunks)
            ASSERT_EQ(store.put(kAccount, {recording.recordingId(), c.index, c.offset, c.data, c.hash}),
                      RingRecordStore::Put::stored);
        ASSERT_TRUE(store.complete(kAccount, recording.recordingId()));
        ASSERT_TRUE(store.markAcked(kAccount, recording.recordingId(), clock.wall()));
    }

    // Real Opus packets, for tests that expect audio; one packet decodes to 640 bytes of PCM.
    RecordingChunks opusRecording(std::uint8_t last, std::size_t packets = 40) {
        return RecordingChunks(recordingId(last), opus.records(packets));
    }
    // Patterned bytes that are not Opus, for tests concerned with storage and answers only. The
    // last id byte also shifts the pattern: with 2 the data starts 2, 15, 28. The kind becomes
    // part of the id, and the device leaves kind 0xB2 alone.
    static RecordingChunks plainRecording(std::uint8_t last, std::size_t bytes, std::uint8_t kind = 0xA2) {
        Bytes data(bytes);
        for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + last);
        return RecordingChunks(recordingId(last, kind), std::move(data));
    }

    // Adds up the decoded audio in the events since the last settle(), so a total across a
    // settle() must be taken in two parts.
    std::size_t pcmBytes() const {
        std::size_t total = 0;
        for (const auto& audio : named("ring.audio"))
            total += core::base64Decode(audio.data["pcmBase64"].get<std::string>())->size();
        return total;
    }

    testing::FaultInjectingFileSystem faulty;
    OpusRecording opus;
    std::shared_ptr<testing::FakeRing> ring;
    RingProtocol::RouteSnapshot route;
    std::size_t seen = 0;
};

// Walks one recording through the whole live path. The seal arrives while the last chunk is still
// missing, so the ring is told what is held, and the ack and ring.end wait for that chunk.
TEST_F(RingMacDeviceRecordingTest, ALiveRecordingStreamsIsConfirmedEndsAndReportsItsDeliveryOnce) {
    const auto recording = opusRecording(1, 40);
    const std::string hex = recording.recordingId().hex();
    ASSERT_GT(recording.count(), 3u);
    started(recording, route);
    ASSERT_EQ(named("ring.begin").size(), 1u);
    EXPECT_EQ(named("ring.begin")[0].data["id"], hex);
    EXPECT_EQ(named("ring.begin")[0].data["live"], true);

    chunks(recording, 0, recording.count() - 1);
    const auto audio = named("ring.audio");
    ASSERT_FALSE(audio.empty());
    // Sequence numbers count from 0 without a gap, which lets the receiver notice a lost or
    // doubled piece.
    for (std::size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i].data["sequence"], i);
    // Kept now because the settle() further down erases these events; the audio of the last chunk
    // is added later.
    std::size_t pcm = pcmBytes();
    EXPECT_TRUE(writes().empty()) << "nothing is confirmed before the seal";

    sealed(recording);
    ASSERT_EQ(named("ring.release").size(), 1u);
    EXPECT_EQ(named("ring.release")[0].data, (nlohmann::json{{"id", hex},
                                                               {"account", kAccount},
                                                               {"epoch", Access::epoch(*device).upperText()},
                                                               {"connection", session()}}));
    // Every chunk but the last is held, so the have names the range from 0 to count - 1 and there
    // is no ack yet.
    EXPECT_EQ(writes(), std::vector<Bytes>{have(recording, {{0, recording.count() - 1}})});
    EXPECT_EQ(names().back(), "ring.state");

    // Before the confirmation the delivery result waits.
    Access::reportDelivery(*device, recording.recordingId(), true);
    run();
    EXPECT_EQ(writes().size(), 1u);

    settle();
    chunk(recording, recording.count() - 1);
    pcm += pcmBytes();
    // The ack stands alone: the delivery reported too early is not sent along with it.
    EXPECT_EQ(writes(), std::vector<Bytes>{ack(recording)});
    const auto tail = names();
    ASSERT_GE(tail.size(), 2u);
    // ring.end has to come before ring.state, so that whoever listens has the end of the stream
    // before the new snapshot.
    EXPECT_EQ(tail[tail.size() - 2], "ring.end");
    EXPECT_EQ(tail.back(), "ring.state");
    EXPECT_EQ(named("ring.end")[0].data["live"], true);
    EXPECT_TRUE(named("ring.cancel").empty());
    // 40 packets of 640 bytes give 25600. A chunk decoded twice would raise the total, and a
    // skipped one would lower it.
    EXPECT_EQ(pcm, 40u * 640u) << "every packet decoded once";
    EXPECT_EQ(record(recording)["complete"], true);

    // The UI shell inserts the transcript: the ring hears of it once.
    settle();
    ASSERT_FALSE(call("transcript", {{"account", kAccount}, {"id", hex}, {"text", "hi"}}).starts_with("error:"));
    // The placement returned here has to be passed back to finishInsertion, which reports the
    // outcome.
    const auto prepared = nlohmann::json::parse(call("prepareInsertion", {{"account", kAccount}, {"id", hex}}));
    ASSERT_FALSE(call("finishInsertion", {{"account", kAccount},
                                          {"id", hex},
                                          {"placement", prepared["placement"]},
                                          {"outcome", "inserted"}})
                     .starts_with("error:"));
    // Reports the same delivery once more; the single write expected below shows that the repeat
    // is swallowed.
    Access::reportDelivery(*device, recording.recordingId(), true);
    run();
    EXPECT_EQ(writes(), std::vector<Bytes>{delivered(recording, true)});
    // Byte 25 of the delivery result carries the inserted flag.
    EXPECT_EQ(delivered(recording, true)[25], 1);
}

// A retrieval answers the manifest item with an empty have, which asks for the whole recording. No
// ring.begin, ring.audio or ring.end appears, because the recording is stored but not played into
// a stream.
TEST_F(RingMacDeviceRecordingTest, ARetrievalIsConfirmedOnlyWhenTheLastChunkArrives) {
    const auto recording = plainRecording(2, 2000);
    manifest(recording, kSealed);
    EXPECT_EQ(writes(), std::vector<Bytes>{have(recording, {})});
    settle();
    chunks(recording, 0, recording.count() - 1);
    EXPECT_TRUE(writes().empty());
    // 2000 bytes are seven chunks of 256 and one of 208; the first seven cause neither a write nor
    // an event.
    EXPECT_TRUE(events.empty());

    chunk(recording, recording.count() - 1);
    EXPECT_EQ(writes(), std::vector<Bytes>{ack(recording)});
    EXPECT_EQ(names(), std::vector<std::string>{"ring.state"});
    EXPECT_EQ(record(recording)["complete"], true);

    // The ring sends a chunk again: it is confirmed again, without another event.
    settle();
    chunk(recording, 0);
    // The ring may have missed the first ack, so a chunk it repeats for a finished recording is
    // answered with the ack again.
    EXPECT_EQ(writes(), std::vector<Bytes>{ack(recording)});
    EXPECT_TRUE(events.empty());
}

TEST_F(RingMacDeviceRecordingTest, AChunkSentAgainIsHeldNotDecodedAndOtherBytesForItCancelTheStream) {
    const auto recording = opusRecording(3, 40);
    started(recording, route);
    chunk(recording, 0);
    chunk(recording, 1);
    const std::size_t decoded = named("ring.audio").size();
    chunk(recording, 0);
    chunk(recording, 1);
    EXPECT_EQ(named("ring.audio").size(), decoded);
    // The next new chunk is still decoded in sequence, so the repeats have not broken the stream.
    chunk(recording, 2);
    const auto audio = named("ring.audio");
    for (std::size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i].data["sequence"], i);
    EXPECT_TRUE(named("ring.cancel").empty());

    // Other bytes under a held index are refused, and the stream ends.
    Bytes other = recording.chunks[1].data;
    other[0] ^= 0xFF;
    // The checksum is worked out for the changed bytes, so the chunk is sound in itself and is
    // refused only because it differs from the one already held.
    ring->sendAudio(recording.id, 1, recording.chunks[1].offset, other, RingProtocol::crc32(other));
    run();
    ASSERT_EQ(named("ring.cancel").size(), 1u);
    EXPECT_EQ(named("ring.cancel")[0].data["reason"], "storage");
    EXPECT_EQ(named("ring.cancel")[0].data["id"], recording.recordingId().hex());
    const std::size_t after = named("ring.audio").size();
    // Later chunks are still stored, but the cancelled stream decodes nothing more.
    chunks(recording, 3, recording.count());
    EXPECT_EQ(named("ring.audio").size(), after);

    // The recording itself is still stored and confirmed; its transcript will not come.
    settle();
    sealed(recording);
    // The chunk first stored under index 1 was kept, so the recording is whole when the seal
    // arrives. The order is ack, then the failed delivery, then the have that answers the seal.
    EXPECT_EQ(writes(), (std::vector<Bytes>{ack(recording), delivered(recording, false),
                                            have(recording, {{0, recording.count()}})}));
}

TEST_F(RingMacDeviceRecordingTest, OnlyAStartOnTheCurrentRouteOpensAStream) {
    const struct {
        const char* name;
        void (*change)(RingProtocol::RouteSnapshot&);
        bool opens;
    } rows[] = {
        {"context token 0", [](RingProtocol::RouteSnapshot& r) { r.contextToken = 0; }, false},
        {"another account revision", [](RingProtocol::RouteSnapshot& r) { ++r.accountRev; }, false},
        {"another phone route revision", [](RingProtocol::RouteSnapshot& r) { ++r.phoneRouteRev; }, false},
        {"another voice ring revision", [](RingProtocol::RouteSnapshot& r) { ++r.voiceRingRev; }, false},
        {"another context token", [](RingProtocol::RouteSnapshot& r) { ++r.contextToken; }, false},
        {"only another time", [](RingProtocol::RouteSnapshot& r) { r.unix += 1000; }, true},
    };
    std::uint8_t last = 10;
    for (const auto& row : rows) {
        settle();
        auto snapshot = route;
        row.change(snapshot);
        // A new id for each row, since a start for a recording already live or sealed is ignored
        // and would hide what the row tests.
        started(plainRecording(last++, 100), snapshot);
        EXPECT_EQ(named("ring.begin").size(), row.opens ? 1u : 0u) << row.name;
        if (!row.opens) {
            EXPECT_TRUE(events.empty()) << row.name;
        }
    }

    // Already live, or already sealed in the store: nothing.
    const auto live = plainRecording(30, 100);
    const auto stored = plainRecording(31, 100);
    // The stream opened by the last row is still live here and is cancelled by this start; the
    // settle() below drops those events.
    started(live, route);
    manifest(stored, kSealed);
    settle();
    started(live, route);
    // A start for a recording whose seal is already stored neither opens a stream nor disturbs the
    // live one.
    started(stored, route);
    EXPECT_TRUE(events.empty());

    // Another recording while one is live: the live one is cancelled first.
    started(plainRecording(32, 100), route);
    EXPECT_EQ(names(), (std::vector<std::string>{"ring.cancel", "ring.begin"}));
    EXPECT_EQ(events[0].data["reason"], "nextRecording");
    EXPECT_EQ(events[0].data["id"], live.recordingId().hex());
}

// Both rows end the stream with ring.cancel in place of ring.release, one for its reason and one
// for its route. The recording itself is not given up: the have still asks for the chunks after
// the first.
TEST_F(RingMacDeviceRecordingTest, ASealCutShortOrOffRouteInterruptsTheStreamAndStillAnswersHave) {
    const struct {
        const char* name;
        std::uint8_t reason;
        bool offRoute;
    } rows[] = {{"case closed", kCaseClosed, false}, {"a normal end on another route", kRelease, true}};
    std::uint8_t last = 40;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto recording = opusRecording(last++, 20);
        started(recording, route);
        chunk(recording, 0);
        ASSERT_FALSE(named("ring.audio").empty());
        settle();
        auto snapshot = route;
        // One changed revision is enough to put the seal on another route, although its reason is
        // a normal release.
        if (row.offRoute) ++snapshot.voiceRingRev;
        sealed(recording, row.reason, snapshot);
        EXPECT_TRUE(named("ring.release").empty());
        ASSERT_EQ(named("ring.cancel").size(), 1u);
        EXPECT_EQ(named("ring.cancel")[0].data["reason"], "interrupted");
        EXPECT_EQ(writes(), std::vector<Bytes>{have(recording, {{0, 1}})});
    }
}

// A seal carries no start time that is used here; the device counts back from its clock by the
// length of the audio.
TEST_F(RingMacDeviceRecordingTest, ASealDatesItsRecordingByItsLength) {
    const auto recording = plainRecording(50, 30500);
    sealed(recording);
    // 30500 bytes at 61 bytes for each 20 ms are 500 steps, or 10000 ms, so the start lies 10
    // seconds before the clock's 1700000000.
    EXPECT_EQ(record(recording)["startUnix"], 1700000000 - 10);
    EXPECT_EQ(record(recording)["durationMs"], 30500 / 61 * 20);

    clock.setWall(core::WallPoint(std::chrono::seconds(5)));
    const auto early = plainRecording(51, 30500);
    sealed(early);
    // With the clock at 5 seconds the sum would be 5 - 10 = -5; the start is held at 0 instead.
    EXPECT_EQ(record(early)["startUnix"], 0);
}

TEST_F(RingMacDeviceRecordingTest, ManifestItemsAreAnsweredByTheirState) {
    // Overwritten before the Mac confirmed it: lost, and the ring may let it go.
    const auto lost = plainRecording(60, 700);
    manifest(lost, kOverwritten, 1650000000);
    // An ack with length 0 and checksum 0 tells the ring that it may drop a recording the Mac does
    // not have whole.
    EXPECT_EQ(writes(), std::vector<Bytes>{RingProtocol::ack(lost.recordingId(), 0, 0)});
    EXPECT_EQ(record(lost)["state"], "lost");
    EXPECT_EQ(record(lost)["startUnix"], 1650000000);

    // Unless the loss cannot be written down.
    settle();
    const auto unwritten = plainRecording(61, 700);
    // The fault is set for the next fsync: the number already made plus one.
    faulty.inject({core::FileOperation::fsync, faulty.count(core::FileOperation::fsync) + 1, testing::Fault::fail});
    manifest(unwritten, kOverwritten);
    // The loss must be on disk before the ring is told to let go. With the write failing there is
    // no ack, so the ring can offer the item again.
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(record(unwritten).is_null() || record(unwritten)["state"] != "lost");

    // Overwritten after the Mac confirmed it: only the answer.
    settle();
    const auto confirmed = plainRecording(62, 700);
    storeConfirmed(confirmed);
    manifest(confirmed, kOverwritten);
    EXPECT_EQ(writes(), std::vector<Bytes>{RingProtocol::ack(confirmed.recordingId(), 0, 0)});
    // Not "lost": the Mac holds this recording whole, so the ring's copy being overwritten changes
    // nothing in its record.
    EXPECT_EQ(record(confirmed)["state"], "pending");

    // Acknowledged of a confirmed recording: the same ack again, no have.
    settle();
    manifest(confirmed, kAcked);
    EXPECT_EQ(writes(), std::vector<Bytes>{ack(confirmed)});
    EXPECT_TRUE(events.empty()) << "a repeated ack emits nothing";

    // Damaged: recorded, not answered.
    settle();
    const auto damaged = plainRecording(63, 700);
    manifest(damaged, kDamaged);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(record(damaged)["state"], "damaged");

    // Unknown and recording items, and sealed ones of another kind of recording, are left alone.
    settle();
    const std::size_t before = Access::snapshot(*device)["recordsTotal"];
    const auto other = plainRecording(64, 700, 0xB2);
    manifest(other, kSealed);
    manifest(plainRecording(65, 700), 0);
    manifest(plainRecording(66, 700), 1);
    // The total is compared with the one taken before these items, so that an item noted silently,
    // without a write or an event, would show up too.
    const std::size_t total = Access::snapshot(*device)["recordsTotal"];
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(total, before);
    chunk(other, 0);
    EXPECT_TRUE(writes().empty());
    // Opens a fresh store on the same root to look at the disk itself, as the chunk of the other
    // kind must leave no range behind.
    EXPECT_TRUE(RingRecordStore(root()).ranges(kAccount, other.recordingId()).empty());

    // The manifest's end shows the state.
    event(devicetest::manifestEndEvent(6));
    EXPECT_EQ(names(), std::vector<std::string>{"ring.state"});
}

// ring.end promises that the decoded audio matches the seal exactly, so each row breaks that match
// in another way. The stream is cancelled with audioGap, yet the stored bytes are whole and are
// acknowledged.
TEST_F(RingMacDeviceRecordingTest, AStreamThatDidNotDecodeTheWholeSealCancelsWithAudioGapButIsConfirmed) {
    const struct {
        const char* name;
        bool heldBeforeStart;  // every chunk stored before the ring announced the recording
        bool cutRecord;        // the recording ends inside a record
        bool sealShort;        // the seal covers one chunk less than was decoded
    } rows[] = {
        {"chunks held before the start", true, false, false},
        {"a record cut at the end", false, true, false},
        {"more decoded than sealed", false, false, true},
    };
    std::uint8_t last = 70;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = opus.records(12);
        // Four bytes that do not make up a full record, so the decoder is left with a remainder at
        // the seal.
        if (row.cutRecord) bytes.insert(bytes.end(), {50, 1, 2, 3});
        const RecordingChunks recording(recordingId(last++), bytes);
        // Chunks sent before the start are stored but not decoded, and once held they are not
        // decoded later either.
        if (row.heldBeforeStart) chunks(recording, 0, recording.count());
        started(recording, route);
        if (!row.heldBeforeStart) chunks(recording, 0, recording.count());
        settle();
        if (row.sealShort) {
            // Chunks are 256 bytes long, so this is the recording without its last chunk. It keeps
            // the same id but has its own length, count and checksum, which the ack must repeat.
            const RecordingChunks shorter(recording.id, Bytes(bytes.begin(), bytes.begin() + 256 * (recording.count() - 1)));
            sealed(shorter);
            EXPECT_EQ(writes().front(), ack(shorter));
        } else {
            sealed(recording);
            EXPECT_EQ(writes().front(), ack(recording));
        }
        EXPECT_TRUE(named("ring.end").empty());
        ASSERT_EQ(named("ring.cancel").size(), 1u);
        EXPECT_EQ(named("ring.cancel")[0].data["reason"], "audioGap");
        EXPECT_EQ(record(recording)["complete"], true);
    }
}

// A stream that breaks off cannot yield a transcript, so the device reports a failed delivery by
// itself once the recording is confirmed. That report is final: a later success for the same
// recording is not sent.
TEST_F(RingMacDeviceRecordingTest, AStreamLostBeforeItsSealReportsOneFailedDelivery) {
    const auto recording = opusRecording(80, 40);
    started(recording, route);
    chunk(recording, 0);
    chunk(recording, 2);  // a gap ends the stream
    ASSERT_EQ(named("ring.cancel").size(), 1u);
    EXPECT_EQ(named("ring.cancel")[0].data["reason"], "audioGap");
    // The missing chunk and the rest arrive after the stream has ended; they complete the stored
    // recording without reviving the stream.
    chunk(recording, 1);
    chunks(recording, 3, recording.count());
    settle();
    sealed(recording);
    EXPECT_EQ(writes(), (std::vector<Bytes>{ack(recording), delivered(recording, false),
                                            have(recording, {{0, recording.count()}})}));
    settle();
    manifest(recording, kAcked);
    chunk(recording, 0);
    Access::reportDelivery(*device, recording.recordingId(), true);
    run();
    // One ack answers the manifest item and one the repeated chunk; the delivery reported last
    // adds nothing.
    EXPECT_EQ(writes(), (std::vector<Bytes>{ack(recording), ack(recording)}));
}

// The stream ends well, but the connection drops before its delivery is reported. The new session
// did not carry this stream, so a report made now writes nothing.
TEST_F(RingMacDeviceRecordingTest, ADeliveryOfAnEarlierSessionIsNeverReported) {
    const auto recording = opusRecording(81, 20);
    started(recording, route);
    chunks(recording, 0, recording.count());
    sealed(recording);
    ASSERT_EQ(named("ring.end").size(), 1u);

    central().dropConnection(ring->peripheral());
    run();
    ASSERT_EQ(state(), "authorizing");
    // Dropping the connection gave the device a new session that waits for authorisation, so
    // session() has to be read again here.
    call("authorize", {{"account", kAccount}, {"connection", session()}});
    ASSERT_EQ(state(), "ready");
    settle();
    Access::reportDelivery(*device, recording.recordingId(), true);
    run();
    EXPECT_TRUE(writes().empty());
}

TEST_F(RingMacDeviceRecordingTest, AnInterruptedRetrievalKeepsItsChunksAndAsksOnlyForTheRest) {
    const auto recording = plainRecording(90, 2560);
    manifest(recording, kSealed);
    // 2560 bytes are ten chunks; the first four are held when the connection drops.
    chunks(recording, 0, 4);
    // Copied before the drop, so that a chunk can be handed in later under the old session.
    const auto first = *Access::session(*device);

    central().dropConnection(ring->peripheral());
    run();
    call("authorize", {{"account", kAccount}, {"connection", session()}});
    ASSERT_EQ(state(), "ready");
    settle();
    // A chunk of the old session that arrives now is dropped.
    const auto& late = recording.chunks[4];
    // Handed to the device directly, because a chunk sent by the fake ring would arrive under the
    // new session.
    Access::receivedAudio(*device, {recording.recordingId(), late.index, late.offset, late.data, late.hash}, first);
    manifest(recording, kSealed);
    // The range ends at 4. Had the late chunk been accepted, it would be {0, 5}.
    EXPECT_EQ(writes(), std::vector<Bytes>{have(recording, {{0, 4}})});
    chunks(recording, 4, recording.count());
    EXPECT_EQ(writes().back(), ack(recording));
}

}  // namespace
}  // namespace lumorra::ring
