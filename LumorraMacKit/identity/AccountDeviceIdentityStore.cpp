/*
 * Gives this computer a lasting device id for the account and keeps it in two places, the session
 * storage and a small JSON file used as a mirror. loadOrCreate() prefers an id made from the
 * machine id, then the stored one, then the mirror's, and makes a random one last. When a machine
 * id replaces an earlier id, the earlier one is remembered and returned beside it. Storage and
 * mirror are best effort: their failures are swallowed and an id is still returned.
 */
#include "LumorraMacKit/identity/AccountDeviceIdentityStore.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <system_error>

namespace lumorra::mackit {

namespace {

constexpr std::string_view kPrefix = "computer-";

// Upper-case digits are refused, so a machine id holding "AB" is not used and loadOrCreate() goes
// on to the stored id.
bool isLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "^[a-f0-9]{64}$"
bool isMachineId(std::string_view text) { return isLowerHex(text, 64); }
// "^computer-[a-f0-9]{64}$"
bool isHardwareId(std::string_view text) {
    return text.starts_with(kPrefix) && isLowerHex(text.substr(kPrefix.size()), 64);
}

// A text of 1 to 256 user-perceived characters.
bool isValidId(std::string_view text) {
    // The UTF-8 check goes before the count, which is in graphemes and not bytes: an "e" with a
    // combining accent is one character of the 256.
    if (text.empty() || !core::isValidUtf8(text)) return false;
    const std::size_t count = core::graphemeCount(text);
    return count >= 1 && count <= 256;
}

// A UUID without its dashes has 32 digits, so the id is 9 + 32 = 41 characters long. It therefore
// fails isHardwareId(), which wants 64 digits, and can later be recorded as a previous id.
std::string randomId() {
    std::string digits = core::Uuid::random().lowerText();
    digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
    return std::string(kPrefix) + digits;
}

}  // namespace

AccountDeviceIdentityStore::AccountDeviceIdentityStore(std::shared_ptr<platform::AccountSessionStorage> storage,
                                                       std::filesystem::path sharedFile,
                                                       host::MachineIdProvider machineIdProvider)
    : storage_(std::move(storage)), sharedFile_(std::move(sharedFile)), machineIdProvider_(std::move(machineIdProvider)) {}

// When no storage can be made the pointer stays null: reads find nothing and writes do nothing,
// but the mirror file still works.
AccountDeviceIdentityStore AccountDeviceIdentityStore::standard() {
    std::shared_ptr<platform::AccountSessionStorage> storage;
    try {
        storage = platform::MacAuthStoragePolicy::makeStorage();
    } catch (const std::exception&) {
        // every call of the store counts as failed
    }
    return AccountDeviceIdentityStore(std::move(storage), defaultSharedFile());
}

std::filesystem::path AccountDeviceIdentityStore::defaultSharedFile() {
    return platform::PlatformPaths::fromEnvironment().dotLumorra() / "account-device.json";
}

AccountDeviceIdentity AccountDeviceIdentityStore::loadOrCreate() {
    std::optional<std::string> machineId;
    try {
        if (machineIdProvider_) machineId = machineIdProvider_();
    } catch (const std::exception&) {
        // A failing provider is treated like an absent machine id.
        machineId.reset();
    }
    if (machineId && isMachineId(*machineId)) {
        const std::string id = std::string(kPrefix) + *machineId;
        // Has to run before currentKey is overwritten, since that entry is the one place the old
        // id is read from.
        recordKeychainPreviousIdIfMigrating(id);
        write(currentKey, id);
        persistSharedFile(id);
        // Read back on each call of this branch, so the earlier id is still reported on later
        // starts, when currentKey already holds the new one.
        return AccountDeviceIdentity{id, keychainPreviousId(id)};
    }
    if (auto stored = read(currentKey); stored && isValidId(*stored)) {
        // Writing the mirror again restores it if it was deleted or differs.
        persistSharedFile(*stored);
        return AccountDeviceIdentity{*stored, std::nullopt};
    }
    // Imported as it is: the mirror already says it.
    if (auto shared = sharedFileId()) {
        write(currentKey, *shared);
        // Marks the id as coming from the mirror, so a later change to a machine id does not
        // record it as a previous one. The presence of the entry counts, not its value.
        write(sharedImportKey, "1");
        return AccountDeviceIdentity{*shared, std::nullopt};
    }
    // If neither the storage nor the mirror takes the new id, the next call finds nothing and
    // makes another.
    const std::string id = randomId();
    write(currentKey, id);
    persistSharedFile(id);
    return AccountDeviceIdentity{id, std::nullopt};
}

void AccountDeviceIdentityStore::recordKeychainPreviousIdIfMigrating(const std::string& id) {
    if (!storage_) return;
    std::string old;
    // Asks the storage directly instead of through read(), which turns a failure into "absent".
    // Here a failed look at the import mark or at previousKey must stop the recording, not let it
    // go ahead.
    try {
        const auto stored = storage_->retrieve(currentKey);
        if (!stored) return;
        old.assign(stored->begin(), stored->end());
        // Only a valid id of another form counts as earlier: "computer-" with 32 digits is
        // recorded when one with 64 takes over, but a stored id with 64 digits is not.
        if (!isValidId(old) || old == id || isHardwareId(old)) return;
        // An id imported from the mirror is not remembered, and the first earlier id stays.
        if (storage_->retrieve(sharedImportKey)) return;
        if (storage_->retrieve(previousKey)) return;
    } catch (const std::exception&) {
        return;
    }
    write(previousKey, old);
}

// An id equal to the current one is not reported, as it would name the same device twice.
std::optional<std::string> AccountDeviceIdentityStore::keychainPreviousId(const std::string& excluding) {
    auto previous = read(previousKey);
    if (!previous || !isValidId(*previous) || *previous == excluding) return std::nullopt;
    return previous;
}

void AccountDeviceIdentityStore::persistSharedFile(const std::string& id) {
    std::string text;
    try {
        text = core::writeIndentedCanonicalJson(nlohmann::json::object({{"accountDeviceId", id}}));
    } catch (const std::exception&) {
        return;
    }
    text += '\n';
    std::error_code ignored;
    const std::filesystem::path folder = sharedFile_.parent_path();
    // A failure here is not final: the write below is still tried, and gives up by itself if the
    // folder is missing.
    if (!std::filesystem::exists(folder, ignored)) {
        try {
            core::createPrivateDirectory(folder, {.durable = true});
        } catch (const std::exception&) {
        }
    }
    try {
        core::writeFileAtomically(sharedFile_, core::asBytes(text), core::AtomicWriteOptions{.mode = 0600});
    } catch (const std::exception&) {
        return;
    }
    std::filesystem::permissions(sharedFile_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ignored);
}

// Absent, failing and missing storage look alike to the caller, which lets loadOrCreate() move on
// to its next source.
std::optional<std::string> AccountDeviceIdentityStore::read(std::string_view key) {
    if (!storage_) return std::nullopt;
    try {
        auto bytes = storage_->retrieve(key);
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void AccountDeviceIdentityStore::write(std::string_view key, std::string_view value) {
    if (!storage_) return;
    try {
        storage_->store(key, core::asBytes(value));
    } catch (const std::exception&) {
    }
}

std::optional<std::string> AccountDeviceIdentityStore::sharedFileId() { return readSharedFile(sharedFile_); }

std::optional<std::string> AccountDeviceIdentityStore::readSharedFile(const std::filesystem::path& file) {
    try {
        const auto bytes = core::readRegularFile(file, maximumSharedFileBytes);
        if (!bytes) return std::nullopt;
        const nlohmann::json value = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        if (!value.is_object()) return std::nullopt;
        // Only an object of strings is the mirror.
        for (const auto& [key, member] : value.items()) {
            // One member of another type rejects the whole file: an object with a good
            // accountDeviceId and "version": 1 yields nothing. It also means that the id found
            // below is known to be a string.
            if (!member.is_string()) return std::nullopt;
        }
        const auto id = value.find("accountDeviceId");
        if (id == value.end()) return std::nullopt;
        std::string text = id->get<std::string>();
        if (!isValidId(text)) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace lumorra::mackit
