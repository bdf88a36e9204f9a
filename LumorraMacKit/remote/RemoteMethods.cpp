#include "LumorraMacKit/remote/RemoteMethods.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/remote/MacPermission.h"
#include "LumorraMacKit/remote/MacRemoteSetupError.h"
#include "LumorraMacKit/remote/SharedRemoteEnrollment.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "server/NativeMethodBinding.h"

namespace lumorra::mackit {

namespace {

struct Sources {
    RemoteMethods::EnrollmentSource enrollment;
    std::shared_ptr<platform::UserDefaults> defaults;
};

const std::string kCancelled = "remote_enrollment_cancelled";

std::string bootstrapFailureCode(const std::exception_ptr& error) {
    if (core::isCancellation(error)) return kCancelled;
    try {
        std::rethrow_exception(error);
    } catch (const NativeFailure& failure) {
        return failure.code();
    } catch (const core::URLError& urlError) {
        if (urlError.urlCode() == core::URLErrorCode::cancelled) return kCancelled;
    } catch (...) {
    }
    return MacRemoteSetupError::code(error);
}

struct BootstrapRequest {
    std::string token;
    std::string accountIdentifier;
    bool force = false;
};

// Checked whole before anything starts; neither text is trimmed.
BootstrapRequest bootstrapRequest(const NativeJSON& params) {
    const NativeJSON::Object* object = params.objectValue();
    if (!object || object->empty()) throw NativeFailure("remote_bootstrap_invalid");
    const NativeJSON* tokenValue = params.find("token");
    const std::string* token = tokenValue ? tokenValue->stringValue() : nullptr;
    if (!token || token->empty() || token->size() > RemoteMethods::maximumTokenBytes) {
        throw NativeFailure("remote_bootstrap_invalid");
    }
    const NativeJSON* accountValue = params.find("accountIdentifier");
    const std::string* account = accountValue ? accountValue->stringValue() : nullptr;
    if (!account || account->empty() ||
        core::graphemeCount(*account) > RemoteMethods::maximumAccountIdentifierCharacters) {
        throw NativeFailure("remote_bootstrap_invalid");
    }
    const NativeJSON* forceValue = params.find("force");
    const bool force = forceValue && forceValue->boolValue() == std::optional(true);
    return {*token, *account, force};
}

boost::asio::awaitable<NativeJSON> bootstrapMethod(Sources sources, NativeJSON params, NativeEvents) {
    BootstrapRequest request = bootstrapRequest(params);
    NativeRemoteEnrolling& enrolling = sources.enrollment();
    std::exception_ptr failure;
    NativeRemoteBootstrap outcome;
    try {
        outcome = co_await enrolling.bootstrap(std::move(request.token), std::move(request.accountIdentifier),
                                               request.force);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw NativeFailure(bootstrapFailureCode(failure));
    NativeJSON hostId = nullptr;
    if (outcome.hostId) hostId = *outcome.hostId;
    co_return NativeJSON::Object{{"hostId", std::move(hostId)}, {"phase", outcome.phase}};
}

boost::asio::awaitable<NativeJSON> cancelMethod(Sources sources, NativeJSON, NativeEvents) {
    sources.enrollment().cancel();
    co_return nullptr;
}

boost::asio::awaitable<NativeJSON> setPausedMethod(Sources sources, NativeJSON params, NativeEvents) {
    const NativeJSON::Object* object = params.objectValue();
    const NativeJSON* paused = object && !object->empty() ? params.find("paused") : nullptr;
    const std::optional<bool> value = paused ? paused->boolValue() : std::nullopt;
    if (!value) throw NativeFailure("remote_pause_invalid");
    sources.defaults->setBoolean(std::string(RemoteMethods::pausedByUserKey), *value);
    co_return nullptr;
}

boost::asio::awaitable<NativeJSON> stateMethod(Sources sources, NativeJSON, NativeEvents) {
    const platform::UserDefaults& defaults = *sources.defaults;
    co_return NativeJSON::Object{
        {"pausedByUser", defaults.boolean(std::string(RemoteMethods::pausedByUserKey)).value_or(false)},
        {"permissionsGuided", defaults.boolean(std::string(macPermissionsGuidedKey)).value_or(false)},
    };
}

}  // namespace

NativeMethodTable RemoteMethods::handlers(core::Runtime& runtime) {
    core::Runtime* shared = &runtime;
    return handlers([shared]() -> NativeRemoteEnrolling& { return SharedRemoteEnrollment::value(*shared); },
                    platform::SystemUserDefaults::standard());
}

NativeMethodTable RemoteMethods::handlers(EnrollmentSource enrollment,
                                          std::shared_ptr<platform::UserDefaults> defaults) {
    const Sources sources{std::move(enrollment), std::move(defaults)};
    return {
        {"remote.bootstrap", bindMethod(sources, bootstrapMethod)},
        {"remote.cancel", bindMethod(sources, cancelMethod)},
        {"remote.setPaused", bindMethod(sources, setPausedMethod)},
        {"remote.state", bindMethod(sources, stateMethod)},
    };
}

}  // namespace lumorra::mackit
