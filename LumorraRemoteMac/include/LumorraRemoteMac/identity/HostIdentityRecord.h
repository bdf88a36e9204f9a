#pragma once

#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraRemoteMac/identity/HostCredential.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::host {

// The one identity record of a machine: compact JSON {"keyId", "keyReference" (standard Base64),
// "createdAt" (seconds since 2001-01-01 00:00:00 UTC), and, when present, "ownerAccountHash",
// "machineId", "credential"}. Readers take any key order and ignore keys they do not know. The key
// reference, in either form, is only ever held in wiped memory.
struct HostIdentityRecord {
    std::string keyId;
    core::SecretBytes keyReference;
    double createdAt = 0;
    std::optional<std::string> ownerAccountHash;
    std::optional<std::string> machineId;
    std::optional<HostCredential> credential;
    bool operator==(const HostIdentityRecord&) const = default;

    // Throws core::JsonWriteError for text that is not UTF-8.
    core::SecretBytes encode() const;
    // Throws HostIdentityError invalidRecord for anything but a record: not strict JSON, a required key
    // missing, a value of the wrong kind, Base64 that is not strict.
    static HostIdentityRecord decode(std::span<const std::uint8_t> bytes);
};

}  // namespace lumorra::host
