#pragma once

#include "ring/protocol/RecordingID.h"
#include "ring/protocol/RouteSnapshot.h"
#include "ring/protocol/SealReason.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::ring::RingProtocol {

// Which of the ring's two slots a value concerns.
enum class Endpoint : std::uint8_t { phone = 1, mac = 2 };

// The ring's identity and protocol level, read from `info`.
struct Info {
    int proto = 0;  // 1, 2 or 3
    bool claimed = false;
    std::string hardwareId;  // 16 upper-case hex digits
    std::optional<Endpoint> endpoint;  // level 3 only

    bool operator==(const Info&) const = default;
};

// A recording's state on the ring.
enum class RecordState : std::uint8_t { unknown = 0, recording = 1, sealed = 2, acked = 3, overwritten = 4, damaged = 5 };

std::optional<RecordState> recordStateFromByte(std::uint8_t value) noexcept;
std::string_view recordStateText(RecordState state) noexcept;

// The extended power and fault status a heartbeat may carry.
struct Q2Status {
    std::optional<int> batteryMV;
    bool charging = false;
    bool full = false;
    bool externalPower = false;
    bool low = false;
    bool critical = false;
    bool storageFault = false;
    bool powerFault = false;
    bool opticalUnavailable = false;

    bool operator==(const Q2Status&) const = default;
};

// The state of the ring's pointing function.
struct PointerReport {
    std::uint32_t request = 0;
    int state = 0;  // 0 to 10
    bool phoneEnabled = false;
    bool calibrated = false;
    bool available = false;
    std::int16_t x = 0;  // a direction of length 16384
    std::int16_t y = 0;
    std::uint32_t revision = 0;

    bool operator==(const PointerReport&) const = default;
};

// One half of the ring's report on its two slots.
struct SlotFrame {
    std::uint32_t request = 0;
    std::uint32_t revision = 0;
    int endpoint = 0;   // 1 phone, 2 Mac: the slot the name belongs to
    int selected = 0;   // 0 to 2
    int boundMask = 0;  // bit 0 phone, bit 1 Mac
    int flags = 0;      // passed on uninterpreted
    std::string name;   // at most 32 bytes of UTF-8

    bool operator==(const SlotFrame&) const = default;
};

// The whole packet, opcode included, uninterpreted.
struct Update {
    std::vector<std::uint8_t> data;
    bool operator==(const Update&) const = default;
};

struct Started {
    RecordingID id;
    RouteSnapshot snapshot;
    bool operator==(const Started&) const = default;
};

struct ManifestItem {
    RecordingID id;
    RecordState state = RecordState::unknown;
    SealReason reason = SealReason::none;
    std::uint32_t length = 0;
    std::uint32_t chunks = 0;
    std::uint32_t hash = 0;
    std::uint32_t startUnix = 0;
    RouteSnapshot snapshot;  // its `unix` is `startUnix`
    bool operator==(const ManifestItem&) const = default;
};

struct ManifestEnd {
    int count = 0;
    bool operator==(const ManifestEnd&) const = default;
};

struct Sealed {
    RecordingID id;
    std::uint32_t length = 0;
    std::uint32_t chunks = 0;
    std::uint32_t hash = 0;
    SealReason reason = SealReason::none;
    RouteSnapshot snapshot;  // its `unix` is 0
    bool operator==(const Sealed&) const = default;
};

struct Heartbeat {
    std::optional<int> batteryPct;  // 0 to 100
    bool charging = false;
    bool docked = false;
    bool lightFault = false;
    bool motorFault = false;
    bool micFault = false;
    std::optional<Q2Status> q2;
    bool operator==(const Heartbeat&) const = default;
};

// One parsed event, its cases in the protocol's order.
using Event = std::variant<Update, SlotFrame, PointerReport, Started, ManifestItem, ManifestEnd, Sealed, Heartbeat>;

}  // namespace lumorra::ring::RingProtocol
