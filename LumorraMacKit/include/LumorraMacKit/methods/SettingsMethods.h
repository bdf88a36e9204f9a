#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraMacKit/methods/MacRebuildableCache.h"
#include "LumorraMacKit/methods/MacStorageInventory.h"
#include "LumorraMacKit/remote/MacPermission.h"
#include "LumorraMacKit/runtime/MacQualityPreset.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/identity/AutoUnlockSecretStore.h"
#include "LumorraRemoteMac/identity/HostMachineIdentity.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The settings screens: "settings.read", "settings.write", "storage.inventory", "storage.clearCache",
// "fileTransfer.directory", "fileTransfer.setDirectory", "fileTransfer.prepare", "autoUnlock.status",
// "autoUnlock.enroll", "autoUnlock.revoke", "permissions.request" and "settings.openLoginItems".
// Every outside effect goes through Ports.
class SettingsMethods {
public:
    using Context = host::AutoUnlockCredentialContext;
    using Availability = host::AutoUnlockCredentialAvailability;

    struct Ports {
        // The user-defaults domain the agent processes share.
        std::shared_ptr<platform::UserDefaults> defaults;
        // The default receive folder is below the home; no receive folder may be below the protected roots.
        platform::PlatformPaths paths;
        // Runs on the blocking pool; may throw.
        std::function<MacStorageInventory()> storage;
        // Clears the rebuildable cache and answers what is left; may throw.
        std::function<MacRebuildableCache::Usage()> clearCache;
        // Tells the host agent that keep-awake or lock-at-session-end changed.
        std::function<void()> postPowerChanged;
        // "screenRecording" or "accessibility"; the outcome is not awaited.
        std::function<void(std::string_view permission)> requestPermission;
        host::MachineIdProvider machineId;
        std::function<core::asio::awaitable<Availability>(Context)> autoUnlockAvailability;
        std::function<core::asio::awaitable<void>(std::vector<std::uint8_t> secret, Context)> autoUnlockEnroll;
        std::function<core::asio::awaitable<void>()> autoUnlockDelete;
        std::function<void()> openLoginItems;
        // The running application's bundle, read at each use; none switches the own-bundle rule off.
        std::function<std::optional<std::filesystem::path>()> ownBundle;
        // What the receive folder is made through; the system's when empty.
        core::FileSystem* files = nullptr;
    };

    // The distributed notification the host agent's power coordinator observes.
    static constexpr std::string_view powerSettingsChangedNotification =
        "ai.lumorra.remote-host.power-settings-changed";
    static constexpr std::string_view keepAwakeModeKey = "lumorra.remoteHost.keepAwakeMode";
    static constexpr std::string_view lockOnSessionEndKey = "lumorra.remoteHost.lockOnSessionEnd";
    static constexpr std::string_view skipConfirmKey = "lumorra.localPrivacy.skipConfirm";
    static constexpr std::string_view qualityPresetKey = MacQualityPresets::key;
    static constexpr std::string_view permissionsGuidedKey = macPermissionsGuidedKey;

    // The standard defaults, the user's home, the shared rebuildable cache, the process's notification
    // centre, the machine identifier and a fresh auto-unlock store over the keychain for every call.
    static Ports productionPorts(core::Runtime& runtime);
    // Points the three auto-unlock ports at a store that `makeStore` builds anew for every call.
    static void useAutoUnlockStore(Ports& ports, std::function<std::shared_ptr<host::AutoUnlockSecretStore>()> makeStore);
    static NativeMethodTable handlers(core::Runtime& runtime);

    // `blocking` runs the storage walk.
    static NativeMethodTable handlers(Ports ports, core::asio::any_io_executor blocking);
};

}  // namespace lumorra::mackit
