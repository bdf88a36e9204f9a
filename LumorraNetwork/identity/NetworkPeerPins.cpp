/*
 * Remembers in a JSON file which key id each device of an account showed first, and tells whether
 * a later one matches. Each call takes the shared lock, loads the whole file, and writes it back
 * only if a pin was added or replaced. Nothing is cached between calls, so the file is the only
 * state. A damaged file raises an error and is never treated as empty, since that would make every
 * changed key look new.
 */
#include "LumorraNetwork/identity/NetworkPeerPins.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace lumorra::network {

namespace {

using Pins = std::map<std::string, std::map<std::string, std::string>>;

// One lock for the whole process rather than one per object, because several NetworkPeerPins may
// name the same file and each load-change-save must finish before the next begins.
std::mutex& pinsLock() {
    static std::mutex lock;
    return lock;
}

[[noreturn]] void corrupt(const std::filesystem::path& file) {
    throw NetworkPinsError(NetworkPinsError::Kind::fileReadCorruptFile, file.string());
}

Pins load(const std::filesystem::path& file, core::FileSystem& fs) {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = core::readRegularFile(file, NetworkPeerPins::maximumFileBytes, fs);
    } catch (const core::FileError&) {
        corrupt(file);
    }
    // Having no bytes to read means that nothing is pinned yet, unlike a file that exists but
    // can't be parsed.
    if (!bytes) return {};
    std::optional<nlohmann::json> object = core::parseStrictJsonObject(*bytes);
    if (!object) corrupt(file);
    Pins pins;
    try {
        const core::JsonReader document(*object);
        if (document.required<std::int64_t>("v") != 1) corrupt(file);
        // The layout is account, then device, then key id, as in
        // {"pins":{"acc":{"dev":"nk_1"}},"v":1}. A wrong type at any level ends in corrupt().
        for (const auto& [account, devices] : document.field("pins").members()) {
            auto& entry = pins[account];
            for (const auto& [device, keyId] : devices.members()) entry[device] = keyId.read<std::string>();
        }
    } catch (const core::JsonReadError&) {
        corrupt(file);
    }
    return pins;
}

void save(const std::filesystem::path& file, const Pins& pins, core::FileSystem& fs) {
    // The directory must exist before the atomic write. This call is outside the try block, so its
    // errors reach the caller unchanged.
    core::createPrivateDirectory(file.parent_path(), {.durable = true}, fs);
    nlohmann::json pinsObject = nlohmann::json::object();
    for (const auto& [account, devices] : pins) {
        nlohmann::json devicesObject = nlohmann::json::object();
        for (const auto& [device, keyId] : devices) devicesObject[device] = keyId;
        pinsObject[account] = std::move(devicesObject);
    }
    const std::string text = core::writeCanonicalJson({{"v", 1}, {"pins", std::move(pinsObject)}});
    try {
        // The file is replaced as a whole, so a failed write doesn't leave half of the new text in
        // place of the old pins; mode 0600 limits it to its owner.
        core::writeFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                  {.mode = 0600}, fs);
    } catch (const core::AtomicWriteError& error) {
        throw NetworkPinsError(NetworkPinsError::Kind::fileWriteUnknown, error.what());
    }
}

}  // namespace

NetworkPinsError::NetworkPinsError(Kind kind, const std::string& detail)
    : core::Error(kind == Kind::fileReadCorruptFile ? "fileReadCorruptFile" : "fileWriteUnknown", detail),
      kind_(kind) {}

NetworkPeerPins::NetworkPeerPins(std::filesystem::path file, core::FileSystem& fs) : file_(std::move(file)), fs_(&fs) {}

// Pins a device's key on first sight and compares it afterwards. For a new device, "nk_1" gives
// FirstSeen and is saved; "nk_1" again gives Known; "nk_2" then gives Changed carrying "nk_1".
NetworkPinVerdict NetworkPeerPins::check(const std::string& accountId, const std::string& deviceId,
                                         const std::string& keyId) const {
    std::scoped_lock hold(pinsLock());
    Pins pins = load(file_, *fs_);
    if (const auto account = pins.find(accountId); account != pins.end()) {
        if (const auto device = account->second.find(deviceId); device != account->second.end()) {
            if (device->second == keyId) return {NetworkPinVerdict::Known{}};
            // The stored pin is left as it is, so the same mismatch is reported on each check
            // until trust() replaces it.
            return {NetworkPinVerdict::Changed{device->second}};
        }
    }
    pins[accountId][deviceId] = keyId;
    // If saving throws, the caller gets no verdict, so FirstSeen is only returned for a pin that
    // was written.
    save(file_, pins, *fs_);
    return {NetworkPinVerdict::FirstSeen{}};
}

// Sets the pin without comparing, replacing an earlier key id; a later check() with this id gives
// Known.
void NetworkPeerPins::trust(const std::string& accountId, const std::string& deviceId, const std::string& keyId) const {
    std::scoped_lock hold(pinsLock());
    Pins pins = load(file_, *fs_);
    pins[accountId][deviceId] = keyId;
    save(file_, pins, *fs_);
}

}  // namespace lumorra::network
