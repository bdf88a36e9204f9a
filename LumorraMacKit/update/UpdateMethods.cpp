/*
 * Offers the update checks as named methods that take and return JSON. The handlers share one
 * constant set of dependencies, which tests or other callers can supply themselves; the second
 * overload fills in the system ones. Package checks run on the blocking executor, while the
 * readiness check is awaited directly.
 */
#include "LumorraMacKit/update/UpdateMethods.h"

#include "LumorraCore/async/Call.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/app/SystemCodeSignatureCheck.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <memory>

namespace lumorra::mackit {

namespace {

// An absent value still gets its key in the verdict, with an empty NativeJSON in its place.
NativeJSON optionalText(const std::optional<std::string>& value) { return value ? NativeJSON(*value) : NativeJSON(); }

NativeJSON verdictObject(const LegacyUpdateAcceptance::Verdict& v) {
    return NativeJSON::Object{
        {"accepted", v.accepted},
        {"reason", v.reason},
        {"identifier", optionalText(v.identifier)},
        {"teamID", optionalText(v.teamID)},
        {"developerID", v.developerID},
        {"version", optionalText(v.version)},
        {"build", optionalText(v.build)},
    };
}

}  // namespace

NativeMethodTable UpdateMethods::handlers(Dependencies dependencies) {
    auto deps = std::make_shared<const Dependencies>(std::move(dependencies));
    NativeMethodTable table;
    table.emplace("update.verifyPackage", [deps](NativeJSON params, NativeEvents) -> core::asio::awaitable<NativeJSON> {
        const NativeJSON* path = params.find("path");
        const std::string* text = path ? path->stringValue() : nullptr;
        // A missing path, one that is not a string and a relative one all end in the same failure.
        // text points into params, which the coroutine owns.
        if (!text || !text->starts_with('/')) throw NativeFailure("update_path_invalid");
        // The operation is built outside the co_await: g++ 12 destroys a lambda temporary inside one twice.
        auto check = core::blockingCall(deps->blocking, [deps, package = std::filesystem::path(*text)] {
            return LegacyUpdateAcceptance::check(package, *deps->signatures, deps->temporaryRoot);
        });
        const LegacyUpdateAcceptance::Verdict verdict = co_await std::move(check);
        co_return verdictObject(verdict);
    });
    table.emplace("update.runtimeReady", [deps](NativeJSON, NativeEvents) -> core::asio::awaitable<NativeJSON> {
        // The inputs are gathered anew on each request.
        const bool ready = co_await MacAppUpdateRuntimeReadiness::check(deps->readiness());
        co_return NativeJSON(ready);
    });
    return table;
}

NativeMethodTable UpdateMethods::handlers(core::asio::any_io_executor blocking) {
    return handlers(Dependencies{
        .blocking = std::move(blocking),
        .signatures = std::make_shared<platform::SystemCodeSignatureCheck>(),
        .temporaryRoot = platform::PlatformPaths::fromEnvironment().temporaryRoot(),
        .readiness = MacAppUpdateRuntimeReadiness::live,
    });
}

}  // namespace lumorra::mackit
