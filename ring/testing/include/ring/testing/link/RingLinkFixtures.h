/*
 * Runs a RingLink against fake rings and turns what it reports into text that tests can compare.
 * RingLinkRig owns the link with its clock, random source and central; start() has to come first,
 * then tests add rings, connect and send. Reports go to a RecordingLinkDelegate as lines, and send
 * results go to the rig's own list, both in the order they come. Queued work moves only when run()
 * is called. The value builders at the top give the fake rings their characteristic contents and
 * are shared with the coordinator's rig.
 */
#pragma once

// The ring link over a scripted central with fake rings, driven by a manual clock, for the link's and the
// coordinator's tests.

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/bluetooth/FakeRing.h"
#include "LumorraPlatform/testing/bluetooth/ScriptedBleCentral.h"
#include "ring/link/RingLink.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::ring::linktest {

// The `info` value: level, claimed, the hardware id 01 AB 02 03 04 05 06 07, and at level 3 the endpoint.
inline std::vector<std::uint8_t> infoValue(int proto, bool claimed = false, std::uint8_t endpoint = 2) {
    // Ten bytes, and eleven at level 3. At other levels `endpoint` is ignored.
    std::vector<std::uint8_t> value{static_cast<std::uint8_t>(proto), static_cast<std::uint8_t>(claimed ? 1 : 0),
                                    0x01, 0xAB, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    if (proto == 3) value.push_back(endpoint);
    return value;
}

// A pairing value with a nonce: 01, flags 01, a non-zero pair, then 16 nonce bytes.
inline std::vector<std::uint8_t> pairingValue() {
    // 4 + 16 = 20 bytes, the nonce counting from C0 to CF, so a shifted or cut nonce shows at
    // once.
    std::vector<std::uint8_t> value{0x01, 0x01, 0x34, 0x12};
    for (std::uint8_t i = 0; i < 16; ++i) value.push_back(static_cast<std::uint8_t>(0xC0 + i));
    return value;
}

// Sixteen bytes of A2 with only the last one varying, so ids differ by `last` alone.
inline std::array<std::uint8_t, 16> recording(std::uint8_t last = 1) {
    std::array<std::uint8_t, 16> id{};
    id.fill(0xA2);
    id[15] = last;
    return id;
}

// A 51-byte manifest item (0x81), or its health form (0x91), of a sealed recording.
inline std::vector<std::uint8_t> manifestItem(std::uint8_t opcode, std::uint8_t last = 1) {
    std::vector<std::uint8_t> value{opcode};
    const auto id = recording(last);
    value.insert(value.end(), id.begin(), id.end());
    value.push_back(2);  // sealed
    value.push_back(1);  // release
    // Eight little-endian fields numbered 1 to 8, so the first is 01 00 00 00 and each can be told
    // apart when parsed. With the 19 bytes before them, 19 + 8 * 4 = 51.
    for (int field = 0; field < 8; ++field)
        for (int byte = 0; byte < 4; ++byte) value.push_back(static_cast<std::uint8_t>(byte == 0 ? field + 1 : 0));
    return value;
}

// Writes every report as a line; sessions are named S1, S2, ... in the order they first appear.
class RecordingLinkDelegate final : public RingLink::Delegate {
public:
    void ringLinkState(RingLink&, platform::BleManagerState state) override {
        // Indexed by the enum's numeric value, so the names have to follow its order and cover
        // each state.
        const char* names[] = {"unknown", "resetting", "unsupported", "unauthorized", "poweredOff", "poweredOn"};
        add(std::string("state ") + names[static_cast<int>(state)]);
    }
    // "-" stands for a missing name, which keeps the line at three parts.
    void ringLinkFound(RingLink&, const core::Uuid& peripheral, const std::optional<std::string>& name) override {
        add("found " + peripheral.upperText() + " " + name.value_or("-"));
    }
    void ringLinkPairingFailed(RingLink&, const core::Uuid& peripheral) override {
        add("pairingFailed " + peripheral.upperText());
    }
    void ringLinkReady(RingLink&, const core::Uuid& peripheral, const core::Uuid& session,
                       const RingProtocol::Info& info, const std::vector<std::uint8_t>& pairing) override {
        // Labelled before the line is added, so a session seen first here gets its number now. The
        // fields keep what the line leaves out, from the latest ready report only.
        lastReadySession = label(session);
        readyPeripheral = peripheral;
        readyInfo = info;
        readyPairing = pairing;
        add("ready " + lastReadySession);
    }
    // The line holds the session but not the event's kind or content.
    void ringLinkEvent(RingLink&, const RingProtocol::Event&, const core::Uuid& session) override {
        add("event " + label(session));
    }
    void ringLinkAudio(RingLink&, const RingProtocol::AudioChunk& chunk, const core::Uuid& session) override {
        add("audio " + std::to_string(chunk.index) + " " + label(session));
    }
    // Health reports carry no session, so their lines have no label.
    void ringLinkHealthEvent(RingLink&, const RingProtocol::Event&) override { add("healthEvent"); }
    void ringLinkHealthAudio(RingLink&, const RingProtocol::AudioChunk& chunk) override {
        add("healthAudio " + std::to_string(chunk.index));
    }
    void ringLinkDisconnected(RingLink&, const core::Uuid& session, bool reconnecting) override {
        add("lost " + label(session) + (reconnecting ? " reconnecting" : " final"));
    }

    // Matches the start of a line, so "audio" doesn't count "healthAudio" lines, but "ready S1"
    // also counts "ready S10".
    std::size_t count(const std::string& prefix) const {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
                                                      [&](const std::string& l) { return l.starts_with(prefix); }));
    }
    // For failure messages: one indented line per report.
    std::string joined() const {
        std::string out;
        for (const auto& line : lines) out += "  " + line + "\n";
        return out;
    }
    // Looking the session up already inserts it, so the size includes it: the first session is S1,
    // the second S2. A known session keeps its name, also after `lines` has been cleared.
    std::string label(const core::Uuid& session) {
        auto& name = sessions[session.upperText()];
        if (name.empty()) name = "S" + std::to_string(sessions.size());
        return name;
    }

    std::vector<std::string> lines;
    std::map<std::string, std::string> sessions;
    std::string lastReadySession;
    std::optional<core::Uuid> readyPeripheral;
    std::optional<RingProtocol::Info> readyInfo;
    std::vector<std::uint8_t> readyPairing;

private:
    void add(std::string line) { lines.push_back(std::move(line)); }
};

// One link at a time over one central factory; restart() replaces the link while the clock and the
// random source carry on.
struct RingLinkRig {
    RingLinkRig() = default;

    void start(platform::BleManagerState state = platform::BleManagerState::poweredOn) {
        link = RingLink::create(runtime.workers(), factory.factory(), clock, random);
        delegate = std::make_shared<RecordingLinkDelegate>();
        // Set before the link's first use, so no report is missed.
        link->setDelegate(delegate);
        link->stopScan();  // the first use makes the central
        // The central has to exist before its state can be set; the second run delivers the state
        // to the link.
        run();
        central().setState(state);
        run();
        // Start-up calls and the state line are dropped, so tests count only what they cause
        // themselves.
        central().clearCalls();
        delegate->lines.clear();
    }
    void restart(platform::BleManagerState state = platform::BleManagerState::poweredOn) {
        // The rig's share of the old link goes first, and the run finishes what it left queued, so
        // that its results are cleared below rather than mixed with the new link's. start() makes
        // a new delegate too, so session names begin at S1 again.
        link.reset();
        run();
        results.clear();
        start(state);
    }
    void run() { clock.runUntilIdle(); }

    testing::ScriptedBleCentral& central() { return *factory.central(); }

    // Unclaimed, with infoValue's default endpoint. Rings added without an id share kRing, so a
    // second ring needs its own.
    std::shared_ptr<testing::FakeRing> addRing(int proto, bool health = true,
                                               std::optional<core::Uuid> id = std::nullopt) {
        auto peripheral = central().addPeripheral(id.value_or(kRing), "Lumorra Ring");
        auto ring = testing::FakeRing::attach(peripheral, health);
        ring->setInfo(infoValue(proto));
        ring->setPairing(pairingValue());
        return ring;
    }
    void connectTo(const std::shared_ptr<testing::FakeRing>& ring) {
        link->connect(ring->peripheral()->identifier());
        run();
    }

    // One text for three outcomes: "ok", the link's own error code, or a radio error with its
    // domain, so that code 5 gives "att:5" or "central:5".
    static std::string text(const std::optional<RingLink::Error>& error) {
        if (!error) return "ok";
        if (const auto* own = std::get_if<RingLinkError>(&*error)) return own->code();
        const auto& radio = std::get<platform::BleError>(*error);
        return std::string(radio.domain == platform::BleError::Domain::att ? "att:" : "central:") +
               std::to_string(radio.code);
    }
    // Only queues the write: the result is added when the completion is called, so call run()
    // before reading `results`. No session is passed on unless the test names one.
    void send(std::vector<std::uint8_t> data, std::optional<core::Uuid> session = std::nullopt) {
        link->send(std::move(data), session, [this](const std::optional<RingLink::Error>& error) {
            results.push_back(text(error));
        });
    }
    // The tag shows which send a result belongs to when several complete in an order the test
    // wants to check.
    void sendTagged(std::vector<std::uint8_t> data, std::string tag) {
        link->send(std::move(data), std::nullopt, [this, tag](const std::optional<RingLink::Error>& error) {
            results.push_back(tag + " " + text(error));
        });
    }
    // More than `atMost` calls starting with `prefix`.
    bool called(const std::string& prefix, std::size_t atMost = 0) {
        // With the default of 0 one matching call is enough; with 1 it takes two.
        const auto calls = central().calls();
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
                   return call.starts_with(prefix);
               })) > atMost;
    }

    // The default identifier for the coordinator's rings as well, so both rigs name the same
    // peripheral.
    static inline const core::Uuid kRing = *core::Uuid::fromText("6F1D2C3B-4A59-4867-9786-A5B4C3D2E1F0");

    // Declared before the clock, which is built on it, and before the link, so it outlives both.
    core::Runtime runtime{0, 0};
    testing::ManualClock clock{runtime};
    core::SeededRandom random{7};
    testing::ScriptedBleCentral::Factory factory;
    std::shared_ptr<RingLink> link;
    std::shared_ptr<RecordingLinkDelegate> delegate;
    std::vector<std::string> results;
};

}  // namespace lumorra::ring::linktest
