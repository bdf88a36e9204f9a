/*
 * Serves the state of the terminal path line, its switch and the location of the desktop picture
 * as native methods. The two terminal methods read or change the shell profile first, then look
 * for the shim, and both answer through statusObject, so a caller gets the same shape from either.
 * All three share one constant group, whose lookups are passed in by whoever builds the table.
 */
#include "LumorraMacKit/device/DeviceCenterMethods.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/device/LumorraCLIShim.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/desktop/SystemDesktopPictureSource.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "server/NativeMethodBinding.h"

#include <unistd.h>

namespace lumorra::mackit {

namespace {

// The lookups are kept as callables and run per request, so an answer is not frozen when the table
// is built.
struct Group {
    std::filesystem::path home;
    DeviceCenterMethods::LoginShell loginShell;
    DeviceCenterMethods::Wallpaper wallpaper;
    LumorraTerminalPath::Files files;
};
using Shared = std::shared_ptr<const Group>;

// Cuts between grapheme clusters, so an accented letter or a joined emoji stays whole or goes
// whole. With a count of 2, "abc" gives "ab".
std::string firstCharacters(std::string_view text, std::size_t count) {
    const std::vector<std::string_view> clusters = core::graphemeClusters(text);
    if (clusters.size() <= count) return std::string(text);
    std::string cut;
    for (std::size_t i = 0; i < count; ++i) cut.append(clusters[i]);
    return cut;
}

NativeJSON currentStatus(const Group& group, const LumorraTerminalPath::Status& status) {
    const std::filesystem::path shim = LumorraCLIShim::shimPath(group.home);
    // This tells that something executable stands at the path, not that its content is current.
    return DeviceCenterMethods::statusObject(status, ::access(shim.c_str(), X_OK) == 0);
}

boost::asio::awaitable<NativeJSON> pathStatusMethod(Shared group, NativeJSON, NativeEvents) {
    co_return currentStatus(*group, LumorraTerminalPath::status(group->home, group->loginShell(), group->files));
}

boost::asio::awaitable<NativeJSON> setPathMethod(Shared group, NativeJSON params, NativeEvents) {
    const NativeJSON* enabled = params.find("enabled");
    const std::optional<bool> value = enabled ? enabled->boolValue() : std::nullopt;
    // An absent value and one that is not a boolean both end here, before the profile is touched.
    if (!value) throw NativeFailure("terminal_path_invalid");
    co_return currentStatus(*group, LumorraTerminalPath::set(*value, group->home, group->loginShell(), group->files));
}

boost::asio::awaitable<NativeJSON> wallpaperSourceMethod(Shared group, NativeJSON, NativeEvents) {
    const std::optional<std::filesystem::path> picture = co_await group->wallpaper();
    if (!picture) co_return nullptr;
    co_return NativeJSON::Object{{"path", picture->string()}, {"fingerprint", host::HostCoverCapture::fingerprint(*picture)}};
}

}  // namespace

NativeJSON DeviceCenterMethods::statusObject(const LumorraTerminalPath::Status& status, bool shimInstalled) {
    NativeJSON::Object object{{"state", LumorraTerminalPath::wireText(status.state)}, {"shimInstalled", shimInstalled}};
    // The top-level file goes with on and off; a failed status names its file or shell inside the
    // failure object.
    if (status.state != LumorraTerminalPath::Status::State::failed) {
        object.emplace("file", status.file);
    } else if (status.failure) {
        const LumorraTerminalPath::Failure& failure = *status.failure;
        NativeJSON::Object detail{{"kind", LumorraTerminalPath::wireText(failure.kind)}};
        if (failure.kind == LumorraTerminalPath::Failure::Kind::unsupportedShell) {
            detail.emplace("shell", failure.shell);
        } else {
            detail.emplace("file", failure.file);
        }
        if (failure.kind == LumorraTerminalPath::Failure::Kind::writeFailed) {
            detail.emplace("reason", firstCharacters(failure.reason, maximumReasonCharacters));
        }
        object.emplace("failure", std::move(detail));
    }
    return object;
}

NativeMethodTable DeviceCenterMethods::handlers(const std::filesystem::path& home) {
    auto source = std::make_shared<platform::SystemDesktopPictureSource>(
        platform::SystemDesktopPictureSource::fromEnvironment());
    // The lambda passes the source by reference, so its capture must own it. The awaiting
    // coroutine holds the group, and through it this source.
    return handlers(home, LumorraTerminalPath::loginShell,
                    [source] { return host::HostCoverCapture::wallpaperURL(*source); });
}

NativeMethodTable DeviceCenterMethods::handlers(std::filesystem::path home, LoginShell loginShell, Wallpaper wallpaper,
                                                LumorraTerminalPath::Files files) {
    const Shared group = std::make_shared<const Group>(
        Group{std::move(home), std::move(loginShell), std::move(wallpaper), std::move(files)});
    return {
        {"terminal.pathStatus", bindMethod(group, pathStatusMethod)},
        {"terminal.setPath", bindMethod(group, setPathMethod)},
        {"device.wallpaperSource", bindMethod(group, wallpaperSourceMethod)},
    };
}

}  // namespace lumorra::mackit
