#include "LumorraRemoteMac/unlock/HostLoginWindowUnlocker.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/input/HostUnicodeKeyboardEvents.h"
#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::host {

namespace {

using Attempt = HostAutoUnlockAttempt;
using protocol::RemoteLockScreenInputPolicy;

constexpr std::uint16_t keyA = 0;
constexpr std::uint16_t keyDelete = 51;
constexpr std::uint16_t keyReturn = 36;

// An event as a call without an event source makes it: no inherited modifier state, no mark.
std::optional<platform::InputEvent> sourceless(platform::InputEventSource& source, platform::InputEvent::Body body,
                                               std::uint64_t flags = 0) {
    std::optional<platform::InputEvent> event = source.create(std::move(body));
    if (!event) return std::nullopt;
    event->userData = 0;
    if (auto* key = std::get_if<platform::KeyInputEvent>(&event->body)) key->flags = flags;
    return event;
}

// Wipes the text an event carries when it goes out of scope.
struct WipeTextOnExit {
    std::optional<platform::InputEvent>& event;
    ~WipeTextOnExit() {
        if (!event) return;
        if (auto* text = std::get_if<platform::UnicodeInputEvent>(&event->body)) {
            core::wipeSecret(std::span<std::uint16_t>(text->units));
        }
    }
};

}  // namespace

HostLoginWindowUnlocker::HostLoginWindowUnlocker(Services services) : services_(std::move(services)) {}

core::asio::awaitable<bool> HostLoginWindowUnlocker::isLocked() const {
    auto read = [windowServer = services_.windowServer] {
        return RemoteLockScreenInputPolicy::isScreenLocked(windowServer->sessionDictionary());
    };
    co_return co_await core::blockingCall(services_.blocking, std::move(read));
}

core::asio::awaitable<HostAutoUnlockAttempt> HostLoginWindowUnlocker::attempt(std::span<const std::uint8_t> secret) {
    std::optional<HostAutoUnlockAttempt> result;
    try {
        result = co_await type(secret);
    } catch (const std::exception&) {
        // A platform call that failed before the watch: nothing more is typed.
    }
    co_return result.value_or(Attempt::unavailable);
}

core::asio::awaitable<HostAutoUnlockAttempt> HostLoginWindowUnlocker::type(std::span<const std::uint8_t> secret) {
    if (secret.empty() || secret.size() > maxSecretBytes) co_return Attempt::unavailable;

    platform::InputEventSink& sink = *services_.sink;
    std::vector<protocol::RemoteRunningApplication> running;
    for (const auto& application : sink.runningApplications(RemoteLockScreenInputPolicy::loginwindowBundleIdentifier)) {
        running.emplace_back(application.bundleIdentifier, application.processID);
    }
    const std::optional<std::int32_t> pid = RemoteLockScreenInputPolicy::loginwindowProcessIdentifier(running);
    if (!pid) co_return Attempt::unavailable;
    const platform::InputEventRoute route = platform::InputEventRoute::process(*pid);

    // Every copy of the password from here on lives in this memory, which zeroes each block it takes
    // back, on every path out.
    core::WipingMemoryResource memory(services_.secretUpstream);
    const std::pmr::vector<std::uint8_t> buffer(secret.begin(), secret.end(), &memory);
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());

    const std::unique_ptr<platform::InputEventSource> source = sink.makeSource();
    {
        std::optional<platform::InputEvent> clear[] = {
            sourceless(*source, platform::KeyInputEvent{keyA, true}, commandMask),
            sourceless(*source, platform::KeyInputEvent{keyA, false}, commandMask),
            sourceless(*source, platform::KeyInputEvent{keyDelete, true}),
            sourceless(*source, platform::KeyInputEvent{keyDelete, false}),
        };
        for (const auto& event : clear) {
            if (!event) co_return Attempt::unavailable;
        }
        for (const auto& event : clear) sink.post(*event, route);
    }

    if (!core::isValidUtf8(text)) co_return Attempt::unavailable;
    const auto chunks = HostUnicodeKeyboardEvents::chunks(text, HostUnicodeKeyboardEvents::maxChunkUTF16, &memory);
    for (const auto& chunk : chunks) {
        for (const bool isDown : {true, false}) {
            std::optional<platform::InputEvent> event = sourceless(
                *source, platform::UnicodeInputEvent{std::vector<std::uint16_t>(chunk.begin(), chunk.end()), isDown});
            const WipeTextOnExit wipe{event};
            if (!event) co_return Attempt::unavailable;
            sink.post(*event, route);
        }
    }

    {
        const std::optional<platform::InputEvent> press[] = {
            sourceless(*source, platform::KeyInputEvent{keyReturn, true}),
            sourceless(*source, platform::KeyInputEvent{keyReturn, false}),
        };
        for (const auto& event : press) {
            if (!event) co_return Attempt::unavailable;
        }
        for (const auto& event : press) sink.post(*event, route);
    }

    const core::Timer timer(*services_.clock, core::TimeBase::continuous);
    try {
        if (!co_await isLocked()) co_return Attempt::unlocked;
        for (int wait = 1; wait <= lockChecks; ++wait) {
            co_await timer.wait(std::chrono::milliseconds(100));
            if (wait < lockChecks && !co_await isLocked()) co_return Attempt::unlocked;
        }
    } catch (const std::exception&) {
        // A cancelled wait (or a lock check that could not finish) ends the watch.
    }
    co_return Attempt::timedOut;
}

}  // namespace lumorra::host
