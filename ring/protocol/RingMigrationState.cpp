/*
 * Tells whether a migration step is under way and renders the state as JSON, where an unset code,
 * endpoint or hardware appears as null instead of being left out.
 */
#include "ring/protocol/RingMigrationState.h"

namespace lumorra::ring {

namespace {
template <class T>
nlohmann::json orNull(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
}  // namespace

bool RingMigrationState::busy() const noexcept {
    return phase == RingMigrationPhase::issuing || phase == RingMigrationPhase::cancelling ||
           phase == RingMigrationPhase::armingErase;
}

nlohmann::json RingMigrationState::snapshot() const {
    return {{"phase", phase}, {"code", orNull(code)}, {"endpoint", orNull(endpoint)}, {"hardware", orNull(hardware)}};
}

}  // namespace lumorra::ring
