#pragma once

#include "LumorraMacKit/identity/AccountDeviceIdentity.h"
#include "LumorraPlatform/auth/AccountSessionStorage.h"
#include "LumorraRemoteMac/identity/HostMachineIdentity.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// Chooses this computer's account device id once and keeps it stable: the hardware-derived one when the
// machine id is there, else the stored one, else the one in the mirror file other processes read, else a
// new random one. When the id moves from an earlier, non-hardware value to the hardware one, the earlier
// value is kept once under "previous" so bridge configurations made under it can be recognised.
//
// Nothing here throws: unreadable items and files count as absent and failed writes are skipped.
class AccountDeviceIdentityStore {
public:
    static constexpr std::string_view currentKey = "lumorra.account-device-id.v1";
    static constexpr std::string_view previousKey = "lumorra.account-device-id.previous.v1";
    static constexpr std::string_view sharedImportKey = "lumorra.account-device-id.shared-import.v1";
    // The mirror is small; anything larger is not it.
    static constexpr std::size_t maximumSharedFileBytes = 64 * 1024;

    // `storage` may be null: every call of it then counts as failed.
    AccountDeviceIdentityStore(std::shared_ptr<platform::AccountSessionStorage> storage,
                               std::filesystem::path sharedFile,
                               host::MachineIdProvider machineIdProvider = host::HostMachineIdentity::hashedId);

    // Over MacAuthStoragePolicy::makeStorage(), ~/.lumorra/account-device.json and the machine id.
    static AccountDeviceIdentityStore standard();
    static std::filesystem::path defaultSharedFile();
    // The valid id the mirror file holds, or none; reads only, never creates one.
    static std::optional<std::string> readSharedFile(const std::filesystem::path& file);

    AccountDeviceIdentity loadOrCreate();

    // Keeps the stored id under "previous" when it is about to be replaced by `id`: once, never a
    // hardware-form id and never one imported from the mirror.
    void recordKeychainPreviousIdIfMigrating(const std::string& id);
    // The "previous" item when it is a valid id other than `excluding`.
    std::optional<std::string> keychainPreviousId(const std::string& excluding);
    // {"accountDeviceId": id}, indented with sorted keys and one final line feed, written atomically
    // (0600, in a folder made 0700 when missing).
    void persistSharedFile(const std::string& id);

private:
    std::optional<std::string> read(std::string_view key);
    void write(std::string_view key, std::string_view value);
    std::optional<std::string> sharedFileId();

    std::shared_ptr<platform::AccountSessionStorage> storage_;
    std::filesystem::path sharedFile_;
    host::MachineIdProvider machineIdProvider_;
};

}  // namespace lumorra::mackit
