/*
 * Serves two permission queries as entries of a method table. Each entry starts a coroutine that
 * answers with a JSON object: one reads the host permissions directly, the other runs the
 * preflight on the blocking executor. The shorter handlers overload supplies the system
 * permissions and a fixed Linux answer, then goes through the longer one.
 */
#include "LumorraMacKit/PermissionMethods.h"

#include "LumorraCore/Call.h"
#include "LumorraPlatform/SystemHostPermissions.h"

namespace lumorra::mackit {

namespace {

// The automation targets are macOS applications that take Apple events; a Linux system has none
// installed, which the preflight answers with "not permitted".
std::int32_t linuxPreflight() { return PermissionMethods::automationNotPermitted; }

boost::asio::awaitable<NativeJSON> statusMethod(PermissionMethods::Snapshot snapshot, NativeJSON, NativeEvents) {
    // Asked anew for each request; no earlier result is kept here.
    const platform::HostPermissionSnapshot current = snapshot();
    co_return NativeJSON::Object{{"screenRecording", current.screenRecording}, {"accessibility", current.accessibility}};
}

boost::asio::awaitable<NativeJSON> preflightMethod(PermissionMethods::Preflight preflight,
                                                   core::asio::any_io_executor blocking, NativeJSON, NativeEvents) {
    const std::int32_t status = co_await core::blockingCall(blocking, preflight);
    // Only status 0 counts as granted; the raw status goes along for the caller.
    co_return NativeJSON::Object{{"granted", status == 0}, {"status", status}};
}

}  // namespace

NativeMethodTable PermissionMethods::handlers(core::asio::any_io_executor blocking) {
    const auto permissions = std::make_shared<platform::SystemHostPermissions>();
    return handlers([permissions] { return permissions->current(); }, linuxPreflight, std::move(blocking));
}

NativeMethodTable PermissionMethods::handlers(Snapshot snapshot, Preflight preflight,
                                              core::asio::any_io_executor blocking) {
    return {
        {"permissions.status", [snapshot](NativeJSON params, NativeEvents events) {
             // The captures go in as by-value arguments, so the coroutine frame owns its copies
             // and does not depend on this lambda staying alive.
             return statusMethod(snapshot, std::move(params), std::move(events));
         }},
        {"automation.preflight", [preflight, blocking](NativeJSON params, NativeEvents events) {
             return preflightMethod(preflight, blocking, std::move(params), std::move(events));
         }},
    };
}

}  // namespace lumorra::mackit
