/*
 * Drives a device through its named commands and checks the replies, the events sent out, the
 * stored drafts and the bytes written to a ring. The fixture binds an account first, then sends
 * commands for it and reads errors as bare codes. Tests prepare and inspect recordings through
 * separate stores opened on the device's own root, so they see what was really saved. Much of the
 * checking is about order: which test of the input comes first, and what a refused command must
 * leave as it was.
 */
#include "ring/device/RingMacDevice.h"

#include "LumorraCore/text/Base64.h"
#include "ring/protocol/RingCommands.h"
#include "ring/testing/audio/OpusRecording.h"
#include "ring/testing/device/RingMacDeviceRig.h"
#include "ring/testing/device/RingRecordingFixtures.h"

#include <gtest/gtest.h>

namespace lumorra::ring {
namespace {

using devicetest::Access;
using devicetest::kAccount;
using devicetest::kInstallation;
using devicetest::RecordingChunks;

class RingMacDeviceCommandsTest : public ::testing::Test, public devicetest::RingMacDeviceRig {
protected:
    // Each test starts bound to kAccount with an empty event list. The reply is JSON whose first
    // key is account; an error reply would begin with "error:" and stop the test before its body
    // runs.
    void SetUp() override {
        start();
        ASSERT_EQ(bind(kAccount, kInstallation).substr(0, 6), "{\"acco");
        events.clear();
    }

    // A null account signs out. Without an installation the key is left out altogether, which is
    // different from sending a bad one.
    std::string bind(const nlohmann::json& account, std::optional<std::string> installation = std::nullopt) {
        nlohmann::json params = {{"account", account}};
        if (installation) params["installation"] = *installation;
        return call("configure", params);
    }
    std::string command(const std::string& name, nlohmann::json params = nlohmann::json::object()) {
        // This overwrites any account in params, so tests that need another account, or none, use
        // call directly.
        params["account"] = kAccount;
        return call(name, params);
    }
    // Cuts the six characters of "error:", so "error:ring_invalid" gives "ring_invalid". An empty
    // result means that the command succeeded.
    static std::string error(const std::string& result) {
        return result.rfind("error:", 0) == 0 ? result.substr(6) : std::string();
    }
    nlohmann::json snapshot() { return Access::snapshot(*device); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& event : events) out.push_back(event.name);
        return out;
    }

    // Sealed, stored whole and confirmed to the ring.
    RecordingChunks confirmed(std::uint8_t last, devicetest::Bytes bytes) {
        // The steps follow a real transfer: the seal states length, count and checksum, the chunks
        // fill it, and only a complete recording is marked as acknowledged. A draft needs that
        // last step; the transcript test shows one refused without it.
        RecordingChunks recording(devicetest::recordingId(last), std::move(bytes));
        RingRecordStore store(root());
        store.recordSeal(kAccount, recording.recordingId(), {recording.length(), recording.count(), recording.hash, 1},
                         1600000000 + last, std::nullopt);
        for (const auto& c : recording.chunks)
            EXPECT_EQ(store.put(kAccount, {recording.recordingId(), c.index, c.offset, c.data, c.hash}),
                      RingRecordStore::Put::stored);
        EXPECT_TRUE(store.complete(kAccount, recording.recordingId()));
        EXPECT_TRUE(store.markAcked(kAccount, recording.recordingId(), clock.wall()));
        return recording;
    }
    RecordingChunks confirmed(std::uint8_t last) { return confirmed(last, devicetest::Bytes(700, last)); }
    std::optional<RingDesktopDraft> draft(const RecordingChunks& recording) {
        // A new store is opened for each call, so the draft is read as saved. The result is empty
        // both when the recording is unknown and when it has no draft.
        const auto meta = RingRecordStore(root()).meta(kAccount, recording.recordingId());
        return meta ? meta->desktopDraft : std::nullopt;
    }
    void storeDraft(const RecordingChunks& recording, std::string_view phase, std::string text = "hello") {
        std::optional<core::Uuid> placement;
        // Only a draft being inserted carries a placement. The assertion below leaves just this
        // helper when it fails, not the calling test.
        if (phase == RingDraftPhase::inserting) placement = core::Uuid::random(random);
        ASSERT_TRUE(RingRecordStore(root()).saveDesktopDraft(
            kAccount, recording.recordingId(), {std::string(phase), std::move(text), placement}));
    }
    static std::string hex(const RecordingChunks& recording) { return recording.recordingId().hex(); }
};

TEST_F(RingMacDeviceCommandsTest, ConfigureSignsOutWithNullAndKeepsAnUnchangedBinding) {
    auto ring = authorizedRing();
    ASSERT_EQ(state(), "ready");
    // Gives the account a record, so that the empty list after signing out means something.
    confirmed(1);

    // The same binding again: the session stays and the state goes out again.
    events.clear();
    EXPECT_EQ(error(bind(kAccount, kInstallation)), "");
    EXPECT_EQ(state(), "ready");
    EXPECT_EQ(names(), std::vector<std::string>{"ring.state"});

    // Signing out revokes and drops the account's state, with nobody left to tell.
    events.clear();
    const auto result = nlohmann::json::parse(bind(nullptr));
    // Signing out answers its caller with the emptied state but sends no event. The next status
    // still names the old account and is refused, as no account is bound any more.
    EXPECT_EQ(result["account"], "");
    EXPECT_TRUE(result["records"].empty());
    EXPECT_TRUE(result["devices"].empty());
    EXPECT_EQ(result["state"], "idle");
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(error(command("status")) == "ring_account_changed");
}

TEST_F(RingMacDeviceCommandsTest, ConfigureDrawsAnInstallationOnceAndRefusesABadOne) {
    EXPECT_EQ(defaults->string("ring_q2.mac.installation"), kInstallation);
    const std::string other = "0d4f6c8a-2b1e-4c3d-9e8f-7a6b5c4d3e2f";
    // With the stored value gone and none passed, the device has to draw an installation itself.
    defaults->remove("ring_q2.mac.installation");
    bind(other);
    const auto drawn = defaults->string("ring_q2.mac.installation");
    ASSERT_TRUE(drawn);
    // Parsing and printing again must give the same text, so the value is stored as a lowercase
    // UUID.
    EXPECT_EQ(core::Uuid::fromText(*drawn)->lowerText(), *drawn);
    // The epoch stands for the binding: it must stay the same when the same account is bound again
    // with the installation just stored.
    const auto epoch = snapshot()["epoch"];
    bind(other);
    EXPECT_EQ(defaults->string("ring_q2.mac.installation"), drawn);
    EXPECT_EQ(snapshot()["epoch"], epoch) << "the second call changed the binding";

    // A parameter that is no UUID has no fallback, and nothing changes.
    EXPECT_EQ(error(bind(kAccount, "x")), "ring_invalid");
    EXPECT_EQ(error(bind("not-a-uuid")), "ring_invalid");
    EXPECT_EQ(snapshot()["account"], other);
    EXPECT_EQ(snapshot()["epoch"], epoch);
    EXPECT_EQ(defaults->string("ring_q2.mac.installation"), drawn);
}

TEST_F(RingMacDeviceCommandsTest, ABindingChangeMakesAnInsertionUnderWayUncertain) {
    const auto recording = confirmed(2);
    storeDraft(recording, RingDraftPhase::inserting);
    // The account is the same; a new installation alone counts as a change of binding.
    bind(kAccount, "0d4f6c8a-2b1e-4c3d-9e8f-7a6b5c4d3e2f");
    ASSERT_TRUE(draft(recording));
    EXPECT_EQ(draft(recording)->phase, RingDraftPhase::uncertain);
}

TEST_F(RingMacDeviceCommandsTest, StatusTakesOnlyIntegralOffsetsInRange) {
    struct Case {
        nlohmann::json offset;
        std::string error;
        std::int64_t kept;
    };
    // 25 recordings: the last page starts at 20.
    RingRecordStore store(root());
    for (std::uint8_t i = 0; i < 25; ++i)
        store.recordSeal(kAccount, devicetest::idOf(devicetest::recordingId(i)), {10, 1, 7, 1}, 1, std::nullopt);
    const std::vector<Case> cases = {
        {1000000, "", 20},  // the snapshot lowers it to the last page
        {1000001, "ring_invalid", 5},
        {-1, "ring_invalid", 5},
        {2.5, "", 5},
        {"3", "", 5},
    };
    for (const auto& c : cases) {
        // Starting from 5 each time separates the outcomes: 5 afterwards means the parameter was
        // refused or ignored, 20 that it was taken and lowered. The values 2.5 and "3" are ignored
        // without an error, while integers out of range are refused.
        Access::setRecordsOffset(*device, 5);
        EXPECT_EQ(error(command("status", {{"offset", c.offset}})), c.error) << c.offset;
        EXPECT_EQ(Access::snapshot(*device)["recordsOffset"], c.kept) << c.offset;
    }
    // Status only answers its caller, whether or not the offset changed.
    EXPECT_TRUE(events.empty());
}

TEST_F(RingMacDeviceCommandsTest, UnknownCommandsAndOtherAccountsAreRefused) {
    EXPECT_EQ(error(command("unknown")), "ring_invalid");
    // Both the name and the account are wrong, and the account error wins, so the account is
    // checked before the command is looked up.
    EXPECT_EQ(error(call("unknown", {{"account", "0d4f6c8a-2b1e-4c3d-9e8f-7a6b5c4d3e2f"}})), "ring_account_changed");
    EXPECT_EQ(error(call("status")), "ring_account_changed");
}

TEST_F(RingMacDeviceCommandsTest, ConnectChecksEachParameterBeforeItConnects) {
    const std::string ring = linktest::RingLinkRig::kRing.upperText();
    std::string lower = ring;
    // The cast to unsigned char is needed because tolower is undefined for negative values. The
    // lowercase form must still match the remembered uppercase one.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string other = "0D4F6C8A-2B1E-4C3D-9E8F-7A6B5C4D3E2F";
    const std::string code = "0123-4567-89AB-CDEF-0123-4567-89AB-CDEF";
    struct Case {
        nlohmann::json params;
        bool remembered;
        std::string error;
    };
    // Without explicit, only the remembered peripheral may be connected. A migration code or
    // recovery needs explicit to be true, and the two exclude each other. A recovery value that is
    // not a boolean, such as "yes", is ignored. The recovery row has to stay last, because the
    // check after the loop reads the migration it started.
    const std::vector<Case> cases = {
        {{{"peripheral", lower}, {"explicit", false}}, true, ""},
        {{{"peripheral", other}, {"explicit", false}}, true, "ring_unknown"},
        {{{"peripheral", ring}, {"explicit", false}}, false, "ring_unknown"},
        {{{"peripheral", "x"}, {"explicit", true}}, true, "ring_invalid"},
        {{{"peripheral", ring}}, true, "ring_invalid"},
        {{{"peripheral", ring}, {"explicit", true}, {"migrationCode", "nonsense"}}, true, "ring_invalid"},
        {{{"peripheral", ring}, {"explicit", true}, {"migrationCode", code}, {"recovery", true}}, true, "ring_invalid"},
        {{{"peripheral", ring}, {"explicit", false}, {"migrationCode", code}}, true, "ring_invalid"},
        {{{"peripheral", ring}, {"explicit", false}, {"recovery", true}}, true, "ring_invalid"},
        {{{"peripheral", ring}, {"explicit", false}, {"recovery", "yes"}}, true, ""},
        {{{"peripheral", ring}, {"explicit", true}, {"recovery", true}}, false, ""},
    };
    for (const auto& c : cases) {
        // Returns the device to idle, so that "idle" after a refused row shows that no connection
        // was begun.
        Access::revoke(*device);
        if (c.remembered) {
            defaults->setString("ring_q2.mac." + std::string(kAccount) + ".peripheral", ring);
        } else {
            defaults->remove("ring_q2.mac." + std::string(kAccount) + ".peripheral");
        }
        const auto result = command("connect", c.params);
        EXPECT_EQ(error(result), c.error) << c.params;
        EXPECT_EQ(state(), c.error.empty() ? "connecting" : "idle") << c.params;
    }
    // Recovery is asked only by the boolean true.
    EXPECT_EQ(snapshot()["migration"]["phase"], "connecting");
}

TEST_F(RingMacDeviceCommandsTest, TranscriptTextIsChecked) {
    const auto recording = confirmed(3);
    struct Case {
        std::string text;
        std::string error;
    };
    // The limit is 16384 bytes: 16382 letters and a two-byte character just fit, while 16383
    // letters and the same character make 16385 bytes, though only 16384 characters. Tab and
    // newline are allowed, other control characters and blank text are not.
    const std::vector<Case> cases = {
        {" \n \n ", "ring_invalid"},
        {"one\rtwo", "ring_invalid"},
        {"bell\x07", "ring_invalid"},
        {"one\ttwo\nthree", ""},
        {std::string(16384, 'a'), ""},
        {std::string(16385, 'a'), "ring_invalid"},
        {std::string(16382, 'a') + "\xC3\xA9", ""},  // counted in UTF-8 bytes
        {std::string(16383, 'a') + "\xC3\xA9", "ring_invalid"},
        {"  padded  ", ""},
    };
    for (const auto& c : cases) {
        const std::string& text = c.text;
        EXPECT_EQ(error(command("transcript", {{"id", hex(recording)}, {"text", text}})), c.error) << text.size();
        if (c.error.empty()) {
            ASSERT_TRUE(draft(recording));
            // Every accepted row replaces the draft of the one before, so a draft that is ready
            // may be overwritten.
            EXPECT_EQ(draft(recording)->text, text) << "the text is kept untrimmed";
        }
    }
    EXPECT_EQ(error(command("transcript", {{"id", hex(recording)}, {"text", 5}})), "ring_invalid");

    // Not yet confirmed: the store refuses the draft.
    RingRecordStore(root()).recordSeal(kAccount, devicetest::idOf(devicetest::recordingId(4)), {10, 1, 7, 1}, 1,
                                       std::nullopt);
    EXPECT_EQ(error(command("transcript", {{"id", devicetest::idOf(devicetest::recordingId(4)).hex()}, {"text", "x"}})),
              "ring_storage");
    // A draft under way is never overwritten.
    const auto inserting = confirmed(5);
    // The old text "hello" has to survive the refused transcript.
    storeDraft(inserting, RingDraftPhase::inserting);
    EXPECT_EQ(error(command("transcript", {{"id", hex(inserting)}, {"text", "new"}})), "ring_invalid");
    EXPECT_EQ(draft(inserting)->text, "hello");
}

TEST_F(RingMacDeviceCommandsTest, DraftPhasesMoveOnlyAsTheCommandsAllow) {
    const auto recording = confirmed(6);
    const nlohmann::json id = hex(recording);
    const std::string text(200, 'w');
    // With no draft yet, there is nothing to insert and nothing to show, although the recording
    // itself is stored and confirmed.
    EXPECT_EQ(error(command("prepareInsertion", {{"id", id}})), "ring_not_ready");
    EXPECT_EQ(error(command("record", {{"id", id}})), "ring_record_unavailable");
    ASSERT_EQ(error(command("transcript", {{"id", id}, {"text", text}})), "");
    ASSERT_EQ(error(command("record", {{"id", id}})), "");
    EXPECT_EQ(nlohmann::json::parse(command("record", {{"id", id}})),
              (nlohmann::json{{"id", id}, {"phase", "ready"}, {"text", text}}));

    // ready → inserting, with a placement the finish must repeat exactly.
    const auto prepared = nlohmann::json::parse(command("prepareInsertion", {{"id", id}}));
    // Later finishes have to send this text back, so it is kept exactly as received, in uppercase.
    const std::string placement = prepared["placement"];
    EXPECT_EQ(prepared["text"], text);
    EXPECT_EQ(core::Uuid::fromText(placement)->upperText(), placement);
    EXPECT_EQ(draft(recording)->phase, RingDraftPhase::inserting);
    // While an insertion is under way the record can be neither deleted nor recovered; recovery is
    // for the uncertain phase.
    EXPECT_EQ(error(command("delete", {{"id", id}})), "ring_storage");
    EXPECT_EQ(error(command("recoverInsertion", {{"id", id}})), "ring_not_ready");

    std::string lower = placement;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Finish {
        std::string placement;
        std::string outcome;
        std::string error;
        std::string phase;
    };
    // The lowercase placement is the same UUID but not the same text, and "done" is no known
    // outcome. Both leave the draft inserting, so the original placement is still good for the
    // loop below.
    const std::vector<Finish> refused = {
        {lower, "inserted", "ring_stale", "inserting"},
        {placement, "done", "ring_stale", "inserting"},
    };
    for (const auto& f : refused) {
        EXPECT_EQ(error(command("finishInsertion", {{"id", id}, {"placement", f.placement}, {"outcome", f.outcome}})),
                  f.error);
        EXPECT_EQ(draft(recording)->phase, f.phase);
    }
    // Each outcome from "inserting".
    const std::vector<std::pair<std::string, std::string>> outcomes = {
        {"unchanged", "ready"}, {"uncertain", "uncertain"}, {"inserted", "inserted"}};
    // The first round uses the placement from above, as the draft is still inserting. "unchanged"
    // makes it ready, so the second round prepares again; "uncertain" makes the third recover
    // first and then prepare.
    std::string p = placement;
    for (const auto& [outcome, phase] : outcomes) {
        if (draft(recording)->phase == RingDraftPhase::uncertain) {
            EXPECT_EQ(error(command("recoverInsertion", {{"id", id}})), "");
            EXPECT_EQ(draft(recording)->phase, RingDraftPhase::ready);
        }
        if (draft(recording)->phase == RingDraftPhase::ready)
            p = nlohmann::json::parse(command("prepareInsertion", {{"id", id}}))["placement"];
        // Cleared after preparing, so the single ring.state checked below comes from the finish.
        events.clear();
        EXPECT_EQ(error(command("finishInsertion", {{"id", id}, {"placement", p}, {"outcome", outcome}})), "");
        EXPECT_EQ(draft(recording)->phase, phase);
        EXPECT_FALSE(draft(recording)->placement);
        EXPECT_EQ(names(), std::vector<std::string>{"ring.state"});
        // The first finish removed the placement, so repeating it is stale even with the same
        // outcome.
        EXPECT_EQ(error(command("finishInsertion", {{"id", id}, {"placement", p}, {"outcome", outcome}})),
                  "ring_stale");
    }
    // Once inserted, the draft no longer blocks deletion.
    EXPECT_EQ(error(command("delete", {{"id", id}})), "");
    EXPECT_EQ(error(command("record", {{"id", id}})), "ring_record_unavailable");
}

TEST_F(RingMacDeviceCommandsTest, ReplayEmitsTheWholeRecordingInSlices) {
    audiotest::OpusRecording opus;
    const auto recording = confirmed(7, opus.records(38));  // 38 × 320 samples: 24,320 PCM bytes
    events.clear();
    EXPECT_EQ(error(command("replay", {{"id", hex(recording)}})), "");
    // An assertion, not an expectation, because the lines below index into events.
    ASSERT_EQ(names(), (std::vector<std::string>{"ring.begin", "ring.audio", "ring.audio", "ring.end"}));
    EXPECT_EQ(events[0].data["live"], false);
    EXPECT_EQ(events[1].data["sequence"], 0);
    EXPECT_EQ(events[2].data["sequence"], 1);
    // The 24,320 bytes leave in two equal slices of 12,160, or 19 packets of 640 bytes each;
    // sequence counts the slices from zero.
    EXPECT_EQ(core::base64Decode(events[1].data["pcmBase64"].get<std::string>())->size(), 12160u);
    EXPECT_EQ(core::base64Decode(events[2].data["pcmBase64"].get<std::string>())->size(), 12160u);
    EXPECT_EQ(events[3].data["live"], false);

    // Not while a recording is live, and not for one that is not confirmed or does not decode.
    events.clear();
    // Another recording is live, and that alone blocks the replay of this one.
    Access::startLive(*device, devicetest::idOf(devicetest::recordingId(8)));
    EXPECT_EQ(error(command("replay", {{"id", hex(recording)}})), "ring_record_unavailable");
    // Ends the live recording, so the refusals that follow have causes of their own. The events
    // are cleared afterwards, in case revoking sent some.
    Access::revoke(*device);
    events.clear();
    // The store takes these bytes because length and checksum agree, but as audio they begin with
    // a record of length zero. No ring.begin may go out, so decoding has to succeed before the
    // first event is sent.
    const auto garbage = confirmed(9, devicetest::Bytes{0, 1, 2});
    EXPECT_NE(error(command("replay", {{"id", hex(garbage)}})), "");
    EXPECT_EQ(error(command("replay", {{"id", devicetest::idOf(devicetest::recordingId(10)).hex()}})),
              "ring_record_unavailable");
    EXPECT_TRUE(events.empty());
}

TEST_F(RingMacDeviceCommandsTest, RingCommandsNeedAnAuthorisedRing) {
    const auto recording = confirmed(11);
    auto ring = addRing(3, 2, true);
    target(ring);
    // There is a session but no authorisation yet, and both commands are still refused as
    // disconnected.
    ASSERT_NE(session(), "");
    EXPECT_EQ(error(command("hapticTest")), "ring_disconnected");
    EXPECT_EQ(error(command("retrieve", {{"id", hex(recording)}})), "ring_disconnected");
    call("authorize", {{"account", kAccount}, {"connection", session()}});
    ASSERT_EQ(state(), "ready");
    // Counted after authorising, so that writes made while connecting do not mix with those of the
    // commands.
    const auto before = ring->written().size();
    EXPECT_EQ(error(command("hapticTest")), "");
    EXPECT_EQ(error(command("retrieve", {{"id", hex(recording)}})), "");
    // Lets the queued writes reach the ring before they are counted.
    run();
    const auto writes = ring->written();
    ASSERT_EQ(writes.size(), before + 3);
    EXPECT_EQ(writes[before], RingProtocol::hapticTest());
    EXPECT_EQ(writes[before + 1], RingProtocol::retrieve(recording.recordingId()));
    // Two commands make three writes: retrieve is followed by a message naming the ranges already
    // stored.
    EXPECT_EQ(writes[before + 2],
              RingProtocol::have(recording.recordingId(), RingRecordStore(root()).ranges(kAccount, recording.recordingId())));

    // A delivery failure for another recording than the one started changes nothing.
    events.clear();
    // No error is reported, yet there is no event and no write either.
    EXPECT_EQ(error(command("deliveryFailed", {{"id", hex(recording)}})), "");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ring->written().size(), before + 3);
    // These are 32 hex digits, the full 16 bytes of an id, so the value is refused for its content
    // and not for its length.
    EXPECT_EQ(error(command("retrieve", {{"id", "b2" + std::string(30, '0')}})), "ring_invalid");
}

}  // namespace
}  // namespace lumorra::ring
