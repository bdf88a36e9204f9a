/*
 * Derives a stable fingerprint of this computer by hashing a hardware line together with a random
 * salt. The salt lives in a store that decides its value, and an optional mirror file repeats it
 * for times when the store fails. A call reads the mirror, then the store, and creates a salt only
 * if the store could be read but held nothing usable. Without a platform UUID, saved fingerprints
 * are returned as they are, and a new one is made only when no trace of an older one exists.
 */
#include "LumorraMacKit/identity/MachineFingerprint.h"

#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraMacKit/identity/DevelopmentMachineFingerprintStorage.h"
#include "LumorraMacKit/identity/KeychainMachineFingerprintStorage.h"
#include "LumorraMacKit/identity/MachineFingerprintMirror.h"
#include "LumorraMacKit/identity/MachineFingerprintSalt.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <random>

namespace lumorra::mackit {

namespace {

// With no platform identifier and nothing stored anywhere, every process of this computer agrees on this.
constexpr std::string_view noHardwareLine = "none";

// The kernel's generator through the C++ library, for when OpenSSL's fails.
class DeviceRandom final : public core::Random {
public:
    // Joins two 32-bit draws: a high half of 1 and a low half of 2 give 0x100000002.
    std::uint64_t uint64() override { return (std::uint64_t{device_()} << 32) | device_(); }
    void fill(std::span<std::uint8_t> out) override {
        for (auto& byte : out) byte = static_cast<std::uint8_t>(device_());
    }

private:
    std::random_device device_;
};

// Keeps two cases apart that both have no bytes: failed means the store could not be read, so an
// item may still exist; not failed means that it is empty.
struct StoreRead {
    bool failed = false;
    std::optional<std::vector<std::uint8_t>> bytes;
};

StoreRead readStore(MachineFingerprintSaltStorage& store) {
    try {
        return {false, store.read()};
    } catch (const std::exception&) {
        return {true, std::nullopt};
    }
}

// An item of this hardware with a well-formed salt.
std::optional<MachineFingerprintSalt> usableItem(const std::optional<std::vector<std::uint8_t>>& bytes,
                                                 const std::string& hardwareID) {
    if (!bytes) return std::nullopt;
    auto item = MachineFingerprintSalt::decode(*bytes);
    // An item written for other hardware is refused, so a keychain copied to another computer does
    // not carry its fingerprint along.
    if (!item || !MachineFingerprint::isDigest(item->salt) || item->hardware != hardwareID) return std::nullopt;
    return item;
}

// The fingerprint of `salt`, mirrored when a mirror location is given.
std::string settle(const std::optional<std::filesystem::path>& mirror, const std::string& hardwareLine,
                   const std::string& hardwareID, const std::string& salt) {
    std::string fingerprint = MachineFingerprint::fingerprint(hardwareLine, salt);
    if (mirror) MachineFingerprintMirror::write({MachineFingerprintMirror::currentVersion, hardwareID, salt, fingerprint}, *mirror);
    return fingerprint;
}

std::optional<std::string> currentFor(MachineFingerprintSaltStorage& store,
                                      const std::optional<std::filesystem::path>& mirror,
                                      const std::string& hardwareLine, const std::function<std::string()>& makeSalt) {
    // The stored item and the mirror hold this hash of the hardware line, not the line itself.
    const std::string hardwareID = MachineFingerprint::sha256Hex(hardwareLine);
    const std::optional<MachineFingerprintMirror> record =
        mirror ? MachineFingerprintMirror::read(*mirror, hardwareID) : std::nullopt;

    const StoreRead stored = readStore(store);
    if (stored.failed) {
        // The storage is out of reach now; the mirror still names the salt, and nothing is written.
        if (record) return MachineFingerprint::fingerprint(hardwareLine, record->salt);
        return std::nullopt;
    }
    if (const auto item = usableItem(stored.bytes, hardwareID)) return settle(mirror, hardwareLine, hardwareID, item->salt);
    // The bytes are malformed or belong to other hardware. addIfAbsent keeps what is there, so
    // they must go before a new item can be added.
    if (stored.bytes) {
        try {
            store.remove();
        } catch (const std::exception&) {
            // The add below still decides.
        }
    }

    try {
        // The mirror's salt comes before a fresh one, so a lost store item is restored and the
        // fingerprint stays the same.
        const std::string salt = record ? record->salt : makeSalt();
        const MachineFingerprintSalt item{hardwareID, salt, MachineFingerprint::fingerprint(hardwareLine, salt)};
        // The read that follows is essential: if two processes add different salts, the loser
        // finds the winner's item and both return the same fingerprint.
        store.addIfAbsent(item.encode());
        // Whoever added first decides the salt for everybody.
        if (const auto winner = usableItem(store.read(), hardwareID))
            return settle(mirror, hardwareLine, hardwareID, winner->salt);
    } catch (const std::exception&) {
    }
    // Reached when the add failed or the read-back gave no usable item. Without a record there is
    // no result, since a salt that was not stored would give a different fingerprint next time.
    if (record) return settle(mirror, hardwareLine, hardwareID, record->salt);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> MachineFingerprint::current(MachineFingerprintSaltStorage& store,
                                                       const std::optional<std::filesystem::path>& mirror,
                                                       const std::optional<std::string>& platformUUID,
                                                       const std::function<std::string()>& makeSalt) {
    if (platformUUID) return currentFor(store, mirror, hardwareLine(*platformUUID), makeSalt);

    // Without a UUID the item's hardware cannot be compared, so its saved fingerprint is taken
    // whatever hardware it names. An item saved without one does not help here.
    const StoreRead stored = readStore(store);
    if (stored.bytes) {
        const auto item = MachineFingerprintSalt::decode(*stored.bytes);
        if (item && item->fingerprint && isDigest(*item->fingerprint)) return item->fingerprint;
    }
    if (mirror) {
        if (const auto record = MachineFingerprintMirror::read(*mirror, std::nullopt)) return record->fingerprint;
    }
    std::error_code error;
    // The link itself is examined, so a dangling symlink counts as existing. A status error gives
    // a type other than not_found and counts as existing too.
    const bool mirrorFileExists = mirror && std::filesystem::symlink_status(*mirror, error).type() !=
                                                std::filesystem::file_type::not_found;
    // Any trace of an earlier identity stops here. Going on would treat an item of the real
    // hardware as foreign, remove it and replace it with one for "none".
    if (stored.failed || stored.bytes || mirrorFileExists) return std::nullopt;
    return currentFor(store, mirror, std::string(noHardwareLine), makeSalt);
}

std::unique_ptr<MachineFingerprintSaltStorage> MachineFingerprint::makeStore(const std::filesystem::path& homeDirectory) {
    if (platform::MacAuthStoragePolicy::usesProductionKeychain())
        return std::make_unique<KeychainMachineFingerprintStorage>(platform::SystemKeychain::shared());
    return std::make_unique<DevelopmentMachineFingerprintStorage>(DevelopmentMachineFingerprintStorage::fileIn(homeDirectory));
}

std::string MachineFingerprint::randomSalt() {
    try {
        // 32 bytes become 64 hex digits, the length isDigest demands of a salt.
        return core::hexEncode(core::secureRandomBytes(32));
    } catch (const std::exception&) {
        DeviceRandom device;
        // Two UUID texts of 36 characters each are hashed, which brings the fallback to the same
        // 64-digit form.
        return sha256Hex(core::Uuid::random(device).upperText() + core::Uuid::random(device).upperText());
    }
}

std::string MachineFingerprint::sha256Hex(std::string_view text) {
    return core::hexEncode(core::Sha256::hash({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

bool MachineFingerprint::isDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Upper-casing makes the fingerprint independent of the UUID's case: "ab" and "AB" both give
// "mac:AB". The cast is needed because toupper is undefined for negative char values.
std::string MachineFingerprint::hardwareLine(std::string_view platformUUID) {
    std::string line("mac:");
    for (const char c : platformUUID) line.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return line;
}

// The hashed text is label, hardware line and salt, joined by newlines. Changing any part or the
// order changes every fingerprint, including those already saved.
std::string MachineFingerprint::fingerprint(std::string_view hardwareLine, std::string_view salt) {
    std::string text(label);
    text.append("\n").append(hardwareLine).append("\n").append(salt);
    return sha256Hex(text);
}

}  // namespace lumorra::mackit
