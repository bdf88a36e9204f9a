#include "LumorraMacKit/methods/SettingsMethods.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/text/StandardizedPath.h"
#include "LumorraMacKit/feedback/MacRuntimeAccountScope.h"
#include "LumorraMacKit/runtime/MacQualityPreset.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/app/SystemMainBundle.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"
#include "LumorraPlatform/notifications/SystemDistributedNotificationCenter.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/files/HostFileReceiveDirectory.h"
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"
#include "LumorraRemoteMac/identity/SystemAutoUnlockSecretStore.h"
#include "LumorraRemoteMac/identity/SystemHostKeychain.h"
#include "LumorraRemoteMac/privacy/HostPrivacyPreferenceStore.h"
#include "server/NativeMethodBinding.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <span>
#include <system_error>

namespace lumorra::mackit {

namespace {

namespace fs = std::filesystem;
using host::HostPrivacyHotkey;
using host::HostPrivacyPreferenceStore;

struct Group {
    SettingsMethods::Ports ports;
    core::asio::any_io_executor blocking;
};
using Shared = std::shared_ptr<const Group>;

constexpr std::array<std::string_view, 3> keepAwakeModes{"session", "plugged_in", "always"};

bool isOneOf(std::string_view text, std::span<const std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

std::string key(std::string_view name) { return std::string(name); }

// The parameter `name` when the parameters are an object and it is a string.
const std::string* stringParameter(const NativeJSON& params, std::string_view name) {
    const NativeJSON* value = params.objectValue() ? params.find(name) : nullptr;
    return value ? value->stringValue() : nullptr;
}

NativeJSON hotkeyObject(const HostPrivacyHotkey& hotkey) {
    return NativeJSON::Object{{"keyCode", hotkey.keyCode},
                              {"modifiers", hotkey.modifiers},
                              {"display", hotkey.displayString()},
                              {"isDefault", hotkey == HostPrivacyHotkey::defaultRelease()}};
}

NativeJSON snapshot(const SettingsMethods::Ports& ports) {
    const platform::UserDefaults& defaults = *ports.defaults;
    const std::optional<std::string> keepAwake = defaults.string(key(SettingsMethods::keepAwakeModeKey));
    return NativeJSON::Object{
        {"keepAwakeMode", keepAwake && (*keepAwake == "session" || *keepAwake == "always") ? *keepAwake : "plugged_in"},
        {"lockOnSessionEnd", defaults.boolean(key(SettingsMethods::lockOnSessionEndKey)).value_or(false)},
        {"releaseHotkey", hotkeyObject(HostPrivacyPreferenceStore(ports.defaults).releaseHotkey())},
        {"skipConfirm", defaults.boolean(key(SettingsMethods::skipConfirmKey)).value_or(false)},
        {"qualityPreset", std::string(MacQualityPresets::text(MacQualityPresets::stored(defaults)))},
        {"permissionsGuided", defaults.boolean(key(SettingsMethods::permissionsGuidedKey)).value_or(false)},
    };
}

bool requireBoolean(const NativeJSON* value) {
    const std::optional<bool> flag = value ? value->boolValue() : std::nullopt;
    if (!flag) throw NativeFailure("settings_value_invalid");
    return *flag;
}

const std::string& requireChoice(const NativeJSON* value, std::span<const std::string_view> allowed) {
    const std::string* text = value ? value->stringValue() : nullptr;
    if (!text || !isOneOf(*text, allowed)) throw NativeFailure("settings_value_invalid");
    return *text;
}

// None restores the default; a hotkey has passed both the range and the release checks.
std::optional<HostPrivacyHotkey> requireReleaseHotkey(const NativeJSON* value) {
    if (!value || value->isNull()) return std::nullopt;
    if (!value->objectValue()) throw NativeFailure("settings_value_invalid");
    const auto field = [&](std::string_view name) -> std::uint16_t {
        const NativeJSON* member = value->find(name);
        const std::optional<std::int64_t> number = member ? member->intValue() : std::nullopt;
        if (!number || *number < 0 || *number > 65535) throw NativeFailure("settings_value_invalid");
        return static_cast<std::uint16_t>(*number);
    };
    const HostPrivacyHotkey hotkey{field("keyCode"), field("modifiers")};
    if (!hotkey.isAcceptableRelease()) throw NativeFailure("hotkey_rejected");
    return hotkey;
}

boost::asio::awaitable<NativeJSON> readMethod(Shared group, NativeJSON, NativeEvents) {
    co_return snapshot(group->ports);
}

boost::asio::awaitable<NativeJSON> writeMethod(Shared group, NativeJSON params, NativeEvents) {
    const SettingsMethods::Ports& ports = group->ports;
    const std::string* name = stringParameter(params, "key");
    if (!name) throw NativeFailure("settings_key_invalid");
    const NativeJSON* value = params.find("value");
    platform::UserDefaults& defaults = *ports.defaults;

    if (*name == "keepAwakeMode") {
        defaults.setString(key(SettingsMethods::keepAwakeModeKey), requireChoice(value, keepAwakeModes));
        ports.postPowerChanged();
    } else if (*name == "lockOnSessionEnd") {
        defaults.setBoolean(key(SettingsMethods::lockOnSessionEndKey), requireBoolean(value));
        ports.postPowerChanged();
    } else if (*name == "skipConfirm") {
        defaults.setBoolean(key(SettingsMethods::skipConfirmKey), requireBoolean(value));
    } else if (*name == "permissionsGuided") {
        defaults.setBoolean(key(SettingsMethods::permissionsGuidedKey), requireBoolean(value));
    } else if (*name == "qualityPreset") {
        const std::string* text = value ? value->stringValue() : nullptr;
        const std::optional<MacQualityPreset> preset = text ? MacQualityPresets::fromText(*text) : std::nullopt;
        if (!preset) throw NativeFailure("settings_value_invalid");
        MacQualityPresets::store(*preset, defaults);
    } else if (*name == "releaseHotkey") {
        HostPrivacyPreferenceStore(ports.defaults).setReleaseHotkey(requireReleaseHotkey(value));
    } else {
        throw NativeFailure("settings_key_invalid");
    }
    co_return snapshot(ports);
}

boost::asio::awaitable<NativeJSON> inventoryMethod(Shared group, NativeJSON, NativeEvents) {
    MacStorageInventory inventory;
    try {
        inventory = co_await core::blockingCall(group->blocking, group->ports.storage);
    } catch (const std::exception&) {
        throw NativeFailure("storage_read_failed");
    }
    co_return NativeJSON::Object{{"paper", inventory.cache.paper},
                                 {"audio", inventory.cache.audio},
                                 {"history", inventory.history},
                                 {"components", inventory.components},
                                 {"logs", inventory.logs}};
}

boost::asio::awaitable<NativeJSON> clearCacheMethod(Shared group, NativeJSON, NativeEvents) {
    MacRebuildableCache::Usage left;
    try {
        left = group->ports.clearCache();
    } catch (const std::exception&) {
        throw NativeFailure("storage_clear_failed");
    }
    co_return NativeJSON::Object{{"paper", left.paper}, {"audio", left.audio}};
}

// The folder as replies show it: absolute, without a trailing "/".
std::string plainPath(const fs::path& folder) { return core::standardizedPath(folder).string(); }

NativeJSON currentFolder(const SettingsMethods::Ports& ports) {
    return NativeJSON::Object{
        {"path", plainPath(host::HostFileReceiveDirectory::current(*ports.defaults, ports.paths, ports.ownBundle()))}};
}

// Creates a missing folder with its parents and default attributes, each flushed into its parent (received
// files are kept in it); whatever already exists there, even a file, is left for the caller to judge.
void ensureDirectory(const fs::path& folder, core::FileSystem& files) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(folder, error))) return;
    if (core::makeFoldersDurably(files, folder, 0777) < 0) throw NativeFailure("transfer_folder_create_failed");
}

boost::asio::awaitable<NativeJSON> directoryMethod(Shared group, NativeJSON, NativeEvents) {
    co_return currentFolder(group->ports);
}

boost::asio::awaitable<NativeJSON> setDirectoryMethod(Shared group, NativeJSON params, NativeEvents) {
    const SettingsMethods::Ports& ports = group->ports;
    const std::string* path = stringParameter(params, "path");
    if (!path || !path->starts_with("/")) throw NativeFailure("transfer_folder_invalid");

    const fs::path folder(*path);
    const std::optional<fs::path> ownBundle = ports.ownBundle();
    if (!protocol::RemoteLocalFileSystem::isForbiddenWriteDirectory(folder, ports.paths, ownBundle))
        ensureDirectory(folder, ports.files ? *ports.files : core::FileSystem::system());
    try {
        host::HostFileReceiveDirectory::set(folder, *ports.defaults, ports.paths, ownBundle);
    } catch (const host::HostFileReceiveDirectoryError&) {
        throw NativeFailure("transfer_folder_not_writable");
    }
    co_return currentFolder(ports);
}

boost::asio::awaitable<NativeJSON> prepareMethod(Shared group, NativeJSON, NativeEvents) {
    const SettingsMethods::Ports& ports = group->ports;
    const fs::path folder = host::HostFileReceiveDirectory::current(*ports.defaults, ports.paths, ports.ownBundle());
    ensureDirectory(folder, ports.files ? *ports.files : core::FileSystem::system());
    co_return NativeJSON::Object{{"path", plainPath(folder)}};
}

std::optional<SettingsMethods::Context> context(const SettingsMethods::Ports& ports, const NativeJSON& params) {
    const std::string* identifier = stringParameter(params, "accountIdentifier");
    if (!identifier || identifier->empty()) return std::nullopt;
    std::optional<std::string> machineId = ports.machineId();
    if (!machineId) return std::nullopt;
    return SettingsMethods::Context{MacRuntimeAccountScope::hash(*identifier), std::move(*machineId)};
}

NativeJSON availabilityJson(SettingsMethods::Availability availability) {
    return std::string(host::availabilityName(availability));
}

const NativeJSON unavailable = availabilityJson(SettingsMethods::Availability::unavailableInLoginWindow);

boost::asio::awaitable<NativeJSON> availabilityOf(const SettingsMethods::Ports& ports,
                                                  std::optional<SettingsMethods::Context> context) {
    if (!context) co_return unavailable;
    try {
        co_return availabilityJson(co_await ports.autoUnlockAvailability(std::move(*context)));
    } catch (const std::exception&) {
        co_return unavailable;
    }
}

boost::asio::awaitable<NativeJSON> statusMethod(Shared group, NativeJSON params, NativeEvents) {
    co_return co_await availabilityOf(group->ports, context(group->ports, params));
}

boost::asio::awaitable<NativeJSON> enrollMethod(Shared group, NativeJSON params, NativeEvents) {
    const std::string* secret = stringParameter(params, "password");
    std::optional<SettingsMethods::Context> bound = context(group->ports, params);
    if (!secret || secret->empty() || !bound) co_return unavailable;
    try {
        co_await group->ports.autoUnlockEnroll(std::vector<std::uint8_t>(secret->begin(), secret->end()),
                                               std::move(*bound));
    } catch (const std::exception&) {
        co_return unavailable;
    }
    co_return availabilityJson(SettingsMethods::Availability::ready);
}

boost::asio::awaitable<NativeJSON> revokeMethod(Shared group, NativeJSON params, NativeEvents) {
    try {
        co_await group->ports.autoUnlockDelete();
    } catch (const std::exception&) {
        co_return unavailable;
    }
    co_return co_await availabilityOf(group->ports, context(group->ports, params));
}

boost::asio::awaitable<NativeJSON> requestPermissionMethod(Shared group, NativeJSON params, NativeEvents) {
    const std::string* name = stringParameter(params, "permission");
    if (!name || (*name != "screenRecording" && *name != "accessibility")) throw NativeFailure("permission_invalid");
    group->ports.defaults->setBoolean(key(SettingsMethods::permissionsGuidedKey), true);
    group->ports.requestPermission(*name);
    co_return NativeJSON();
}

boost::asio::awaitable<NativeJSON> openLoginItemsMethod(Shared group, NativeJSON, NativeEvents) {
    group->ports.openLoginItems();
    co_return NativeJSON();
}

}  // namespace

SettingsMethods::Ports SettingsMethods::productionPorts(core::Runtime& runtime) {
    const platform::PlatformPaths paths = platform::PlatformPaths::fromEnvironment();
    const fs::path home = paths.home();
    const core::asio::any_io_executor workers = runtime.workers();
    const core::asio::any_io_executor main = runtime.main();
    // A fresh store over a fresh keychain for every call, as the host agent builds its own.
    const auto store = [workers] {
        const std::shared_ptr<platform::Keychain> keychain(std::shared_ptr<void>(), &platform::SystemKeychain::shared());
        auto hostKeychain = std::make_shared<host::SystemHostKeychain>(
            std::string(host::SystemAutoUnlockSecretStore::service), keychain, workers);
        return std::shared_ptr<host::AutoUnlockSecretStore>(
            std::make_shared<host::SystemAutoUnlockSecretStore>(std::move(hostKeychain), workers));
    };
    Ports ports{
        .defaults = platform::SystemUserDefaults::standard(),
        .paths = paths,
        .storage = [home] { return MacStorageInventory::read(MacRebuildableCache::shared(), home, core::systemClock().wall()); },
        .clearCache =
            [] {
                MacRebuildableCache& cache = MacRebuildableCache::shared();
                cache.clear();
                return cache.usage();
            },
        // The setting is stored by then: a notification that cannot go out must not turn the accepted
        // write into a failure.
        .postPowerChanged =
            [main] {
                try {
                    platform::SystemDistributedNotificationCenter::shared(main).post(powerSettingsChangedNotification);
                } catch (const std::exception& error) {
                    std::cerr << "lumorra-native: power settings notification not sent: " << error.what() << '\n';
                }
            },
        // Linux has no permission prompt: screen capture and input are granted by the X server
        // (permissions.status reports them), so there is nothing to ask for.
        .requestPermission = [](std::string_view) {},
        .machineId = [] { return host::HostMachineIdentity::hashedId(); },
        // Set below, over a fresh store for every call.
        .autoUnlockAvailability = nullptr,
        .autoUnlockEnroll = nullptr,
        .autoUnlockDelete = nullptr,
        // Linux has no login-items pane to open.
        .openLoginItems = [] {},
        .ownBundle = [] { return platform::SystemMainBundle().bundlePath(); },
    };
    useAutoUnlockStore(ports, store);
    return ports;
}

void SettingsMethods::useAutoUnlockStore(Ports& ports,
                                         std::function<std::shared_ptr<host::AutoUnlockSecretStore>()> makeStore) {
    ports.autoUnlockAvailability = [makeStore](Context context) -> core::asio::awaitable<Availability> {
        const std::shared_ptr<host::AutoUnlockSecretStore> store = makeStore();
        co_return co_await store->availability(std::move(context));
    };
    ports.autoUnlockEnroll = [makeStore](std::vector<std::uint8_t> secret, Context context) -> core::asio::awaitable<void> {
        const std::shared_ptr<host::AutoUnlockSecretStore> store = makeStore();
        host::AutoUnlockSecretStore::Bytes wiped(secret.begin(), secret.end());
        core::wipeSecret(std::span<std::uint8_t>(secret));
        co_await store->enroll(std::move(wiped), std::move(context));
    };
    ports.autoUnlockDelete = [makeStore]() -> core::asio::awaitable<void> {
        const std::shared_ptr<host::AutoUnlockSecretStore> store = makeStore();
        co_await store->remove();
    };
}

NativeMethodTable SettingsMethods::handlers(core::Runtime& runtime) {
    return handlers(productionPorts(runtime), runtime.blocking());
}

NativeMethodTable SettingsMethods::handlers(Ports ports, core::asio::any_io_executor blocking) {
    const Shared group = std::make_shared<const Group>(Group{std::move(ports), std::move(blocking)});
    return {
        {"settings.read", bindMethod(group, readMethod)},
        {"settings.write", bindMethod(group, writeMethod)},
        {"storage.inventory", bindMethod(group, inventoryMethod)},
        {"storage.clearCache", bindMethod(group, clearCacheMethod)},
        {"fileTransfer.directory", bindMethod(group, directoryMethod)},
        {"fileTransfer.setDirectory", bindMethod(group, setDirectoryMethod)},
        {"fileTransfer.prepare", bindMethod(group, prepareMethod)},
        {"autoUnlock.status", bindMethod(group, statusMethod)},
        {"autoUnlock.enroll", bindMethod(group, enrollMethod)},
        {"autoUnlock.revoke", bindMethod(group, revokeMethod)},
        {"permissions.request", bindMethod(group, requestPermissionMethod)},
        {"settings.openLoginItems", bindMethod(group, openLoginItemsMethod)},
    };
}

}  // namespace lumorra::mackit
