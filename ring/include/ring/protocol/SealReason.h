#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumorra::ring::RingProtocol {

// Why the ring closed a recording; the byte the ring sends and the record store keeps.
enum class SealReason : std::uint8_t {
    none = 0,
    release = 1,
    limit120s = 2,
    caseClosed = 3,
    maintenance = 4,
    powerCritical = 5,
    storageFail = 6,
    micFail = 7,
    indicatorFail = 8,
    powerLoss = 9,
    routeSwitch = 10,
    linkInterrupted = 11,
};

// nullopt for 12 and above, which name no reason.
std::optional<SealReason> sealReasonFromByte(std::uint8_t value) noexcept;
std::string_view sealReasonText(SealReason reason) noexcept;

}  // namespace lumorra::ring::RingProtocol
