/*
 * Routes the ten "dictation.*" requests to a single DictationCapability. Each table entry captures
 * the optional capability and a Method value, and starts the shared coroutine `call`, which picks
 * the capability and then the operation. With no capability given, the process-wide slot behind
 * `live()` is filled by the first request, on that request's executor, and reused until
 * `shutdownLive` empties it. The slot has no lock, so requests and shutdown must run on the main
 * context.
 */
#include "dictation/DictationMethods.h"

#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "dictation/DictationSystemBackend.h"

#include <boost/asio/this_coro.hpp>

#include <string>
#include <utility>

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

enum class Method { status, configure, requestMicrophone, start, stop, cue, resolveTarget, insert, revert, learn };

// Made before the request's first suspension, so concurrent first requests share it.
std::shared_ptr<DictationCapability> capabilityFor(const std::shared_ptr<DictationCapability>& given,
                                                   const asio::any_io_executor& main) {
    // A capability passed to `handlers` wins, and the process-wide slot is then neither read nor
    // filled.
    if (given) return given;
    auto& live = DictationMethods::live();
    if (!live) {
        // The local backend pointer may go out of scope here: the closures returned by `ports()`
        // hold the backend, so it lives as long as the capability that owns them.
        const auto backend = DictationSystemBackend::live(platform::SystemUserDefaults::standard(), main);
        live = DictationCapability::make(backend->ports(), main);
    }
    return live;
}

// Parameters are taken by value because the coroutine frame must own them; references to the
// caller's objects could dangle after the first suspension.
asio::awaitable<NativeJSON> call(std::shared_ptr<DictationCapability> given, Method method, NativeJSON params,
                                 NativeEvents events) {
    const asio::any_io_executor main = co_await asio::this_coro::executor;
    // This copy keeps the capability alive across every `co_await` below, even if `shutdownLive`
    // empties the slot meanwhile.
    const auto capability = capabilityFor(given, main);
    switch (method) {
        case Method::status: co_return capability->status();
        case Method::configure: co_return capability->configure(params, std::move(events));
        case Method::requestMicrophone: {
            // Copied into the frame so the callable outlasts the suspension. Its bool answer is
            // dropped; the status read afterwards reports the permission instead.
            const auto request = capability->ports().requestMicrophone;
            co_await request();
            co_return capability->status();
        }
        case Method::start: co_return co_await capability->start(std::move(params), std::move(events));
        case Method::stop: co_return capability->stop(params);
        case Method::cue: co_return capability->cue(params);
        case Method::resolveTarget: co_return capability->resolveTarget(params);
        case Method::insert: co_return co_await capability->insert(std::move(params));
        case Method::revert: co_return co_await capability->revert(std::move(params));
        case Method::learn: co_return capability->learn(params);
    }
    // Every enumerator returns above, so only a value outside the enum gets here.
    co_return NativeJSON{};
}

}  // namespace

NativeMethodTable DictationMethods::handlers(std::shared_ptr<DictationCapability> capability) {
    const std::pair<const char*, Method> names[] = {
        {"dictation.status", Method::status},
        {"dictation.configure", Method::configure},
        {"dictation.requestMicrophone", Method::requestMicrophone},
        {"dictation.start", Method::start},
        {"dictation.stop", Method::stop},
        {"dictation.cue", Method::cue},
        {"dictation.resolveTarget", Method::resolveTarget},
        {"dictation.insert", Method::insert},
        {"dictation.revert", Method::revert},
        {"dictation.learn", Method::learn},
    };
    NativeMethodTable table;
    for (const auto& entry : names) {
        const Method method = entry.second;
        // Captures by value, since `names` is gone once the table is returned. A null capability
        // stays null here and is resolved per request.
        table.emplace(entry.first, [capability, method](NativeJSON params, NativeEvents events) {
            return call(capability, method, std::move(params), std::move(events));
        });
    }
    return table;
}

// Returns the slot itself, not a copy, so that callers can fill or clear it. It starts out null.
std::shared_ptr<DictationCapability>& DictationMethods::live() {
    static std::shared_ptr<DictationCapability> capability;
    return capability;
}

// Shuts down before dropping the reference, because a request still suspended in `call` may keep
// the object alive past this point. A later request through a table built without a capability
// would make a new one.
void DictationMethods::shutdownLive() {
    auto& capability = live();
    if (!capability) return;
    capability->shutdown();
    capability = nullptr;
}

}  // namespace lumorra::mackit
