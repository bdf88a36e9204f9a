#include "LumorraMacKit/methods/PermissionMethods.h"

#include "LumorraMacKit/automation/GhosttyAutomation.h"

#include "LumorraCore/async/Call.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "server/NativeMethodBinding.h"

namespace lumorra::mackit {

namespace {

struct Group {
    PermissionMethods::Snapshot snapshot;
    PermissionMethods::Preflight preflight;
    core::asio::any_io_executor blocking;
};
using Shared = std::shared_ptr<const Group>;

boost::asio::awaitable<NativeJSON> statusMethod(Shared group, NativeJSON, NativeEvents) {
    const platform::HostPermissionSnapshot current = group->snapshot();
    co_return NativeJSON::Object{{"screenRecording", current.screenRecording}, {"accessibility", current.accessibility}};
}

boost::asio::awaitable<NativeJSON> preflightMethod(Shared group, NativeJSON, NativeEvents) {
    const std::int32_t status = co_await core::blockingCall(group->blocking, group->preflight);
    co_return NativeJSON::Object{{"granted", status == 0}, {"status", status}};
}

}  // namespace

NativeMethodTable PermissionMethods::handlers(core::asio::any_io_executor blocking) {
    const auto permissions = std::make_shared<platform::SystemHostPermissions>();
    return handlers([permissions] { return permissions->current(); }, [] { return GhosttyAutomation::preflight(true); }, std::move(blocking));
}

NativeMethodTable PermissionMethods::handlers(Snapshot snapshot, Preflight preflight,
                                              core::asio::any_io_executor blocking) {
    const Shared group = std::make_shared<const Group>(Group{std::move(snapshot), std::move(preflight), std::move(blocking)});
    return {
        {"permissions.status", bindMethod(group, statusMethod)},
        {"automation.preflight", bindMethod(group, preflightMethod)},
    };
}

}  // namespace lumorra::mackit
