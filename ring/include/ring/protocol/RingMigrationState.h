#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::ring {

// The phases of a migration, a migration claim or a recovery.
namespace RingMigrationPhase {
inline constexpr std::string_view idle = "idle";
inline constexpr std::string_view connecting = "connecting";
inline constexpr std::string_view recoveryReady = "recoveryReady";
inline constexpr std::string_view issuing = "issuing";
inline constexpr std::string_view issued = "issued";
inline constexpr std::string_view expired = "expired";
inline constexpr std::string_view cancelling = "cancelling";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view armingErase = "armingErase";
inline constexpr std::string_view eraseArmed = "eraseArmed";
inline constexpr std::string_view eraseCheck = "eraseCheck";
inline constexpr std::string_view uncertain = "uncertain";
inline constexpr std::string_view migrated = "migrated";
}  // namespace RingMigrationPhase

// The progress of a migration, claim or recovery as the snapshot shows it.
struct RingMigrationState {
    std::string phase{RingMigrationPhase::idle};
    std::optional<std::string> code;      // while "issued"
    std::optional<std::int64_t> endpoint;  // "issued": 1 or 2; "migrated": 2
    std::optional<std::string> hardware;  // the ring concerned

    // "issuing", "cancelling" and "armingErase": no repair command is taken meanwhile.
    bool busy() const noexcept;

    // {"phase", "code", "endpoint", "hardware"}, an absent value as JSON null.
    nlohmann::json snapshot() const;

    bool operator==(const RingMigrationState&) const = default;
};

}  // namespace lumorra::ring
