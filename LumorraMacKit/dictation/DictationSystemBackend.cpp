/*
 * Connects the dictation engine to the platform: `live` gathers the system services, and `ports`
 * wraps them in the closures the engine calls. Key events travel from the monitors through
 * `handle` to the engine's input handler, with global ones first posted to the main context. While
 * monitors are installed, a polling coroutine watches the accessibility permission and reinstalls
 * them when it changes. Resolving a target goes through a separate set of X11 services that is
 * built on first use and then kept. Times given to the engine and its scheduled delays come from
 * the same clock object.
 */
#include "dictation/DictationSystemBackend.h"

#include "LumorraCore/async/DelayedAction.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/audio/PulseAudioCuePlayers.h"
#include "LumorraPlatform/audio/PulseAudioInput.h"
#include "LumorraPlatform/audio/SystemMicrophoneAuthorization.h"
#include "LumorraPlatform/clipboard/X11Clipboard.h"
#include "LumorraPlatform/input/SystemGlobalHotkeys.h"
#include "LumorraPlatform/input/SystemGlobeKeyTap.h"
#include "LumorraPlatform/input/XSecureInputProbe.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/input/XkbKeyboardLayout.h"
#include "dictation/MacDictationAX.h"
#include "dictation/MacDictationCue.h"
#include "dictation/MacDictationExternalTarget.h"
#include "dictation/MacDictationKeys.h"
#include "dictation/MacDictationPasteboard.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

namespace lumorra::mackit {

namespace asio = core::asio;
using D = MacDictationHoldDetector;

// One timer task: the signal that ends its wait early and a latch for a cancellation that arrives when
// the wait is already over.
struct DictationSystemBackend::Task {
    asio::cancellation_signal signal;
    bool cancelled = false;
    // True from the start, so a cancellation before the first wait also goes out through the
    // signal.
    bool waiting = true;
};

namespace {

// Accepts fractions, so 0.5 gives half a second; the explicit cast is needed because a
// floating-point count does not convert implicitly to integer ticks.
core::Duration seconds(double value) {
    return std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(value));
}

// `getenv` returns null for an unset variable, and building a std::string from null is undefined,
// hence the check.
std::string displayName() {
    const char* display = std::getenv("DISPLAY");
    return display ? display : "";
}

// The X server's key monitors, connected when the first monitor is added: building the backend opens
// nothing.
class LazyKeyEventMonitors final : public platform::KeyEventMonitors {
public:
    std::optional<Token> addLocalMonitor(LocalHandler handler) override {
        return keys().addLocalMonitor(std::move(handler));
    }
    std::optional<Token> addGlobalMonitor(GlobalHandler handler) override {
        return keys().addGlobalMonitor(std::move(handler));
    }
    void removeMonitor(Token token) override {
        // Removing must not open a connection, so this tests `keys_` directly instead of going
        // through `keys()`.
        if (keys_) keys_->removeMonitor(token);
    }

private:
    platform::SystemGlobalHotkeys& keys() {
        // DISPLAY is read at this moment, not when the backend is built; later calls reuse the
        // same connection object.
        if (!keys_) keys_ = std::make_unique<platform::SystemGlobalHotkeys>(displayName());
        return *keys_;
    }
    std::unique_ptr<platform::SystemGlobalHotkeys> keys_;
};

// Everything an insertion into another program uses, made at the first resolution and kept for every
// later target.
struct LiveTargetServices {
    LiveTargetServices(asio::any_io_executor main, std::shared_ptr<const platform::HostPermissions> trust,
                       std::unique_ptr<platform::X11Clipboard> clipboard, const std::string& display)
        : permissions(std::move(trust)),
          running(display, nullptr),
          accessibility(display),
          probe(display),
          layout(display),
          sink(display),
          board(std::move(clipboard)),
          ax(accessibility, running),
          keys(sink, layout),
          pasteboard(MacDictationPasteboard::make(std::move(main), {*board, probe, running, sink, keys})) {}

    // The bundle is put together afresh for each resolution, but over the same long-lived objects.
    MacDictationExternalTarget::Services services() {
        return {running, accessibility, probe, *permissions, ax, pasteboard, keys};
    }

    // Members are constructed in declaration order, and the later ones are built from the earlier:
    // `ax` from `accessibility` and `running`, `keys` from `sink` and `layout`, `pasteboard` from
    // five of those above it. Keep helpers below what they use; destruction then runs in the
    // reverse, equally necessary order.
    std::shared_ptr<const platform::HostPermissions> permissions;
    platform::SystemRunningApplications running;
    platform::SystemAccessibility accessibility;
    platform::XSecureInputProbe probe;
    platform::XkbKeyboardLayout layout;
    platform::XTestInputSink sink;
    std::unique_ptr<platform::X11Clipboard> board;
    MacDictationAX ax;
    MacDictationKeys keys;
    std::shared_ptr<MacDictationPasteboard> pasteboard;
};

}  // namespace

// Ownership by a shared_ptr is required from the start: `ports` calls `shared_from_this`, and the
// monitors take weak references.
std::shared_ptr<DictationSystemBackend> DictationSystemBackend::make(std::shared_ptr<platform::UserDefaults> defaults,
                                                                     Services services) {
    return std::shared_ptr<DictationSystemBackend>(new DictationSystemBackend(std::move(defaults), std::move(services)));
}

std::shared_ptr<DictationSystemBackend> DictationSystemBackend::live(std::shared_ptr<platform::UserDefaults> defaults,
                                                                     asio::any_io_executor main) {
    auto trust = std::make_shared<platform::SystemHostPermissions>();
    // A shared holder for the pointer, because std::function copies its closure: every copy of
    // `resolve` then sees the services made by whichever ran first.
    auto target = std::make_shared<std::shared_ptr<LiveTargetServices>>();
    auto resolve = [main, trust, target]() -> DictationCapability::ExternalTarget {
        // If opening the clipboard fails, the holder stays empty, so the next resolution tries
        // again rather than remembering the failure.
        if (!*target) {
            const std::string display = displayName();
            auto clipboard = platform::X11Clipboard::open(display);
            // No X server: no program can be in front.
            if (!clipboard) throw NativeFailure("dictation_targetChanged");
            *target = std::make_shared<LiveTargetServices>(main, trust, std::move(clipboard), display);
        }
        return MacDictationExternalTarget::resolve((*target)->services());
    };
    return make(std::move(defaults), Services{
                                         main,
                                         core::defaultClock(),
                                         std::make_shared<LazyKeyEventMonitors>(),
                                         trust,
                                         std::make_shared<platform::SystemMicrophoneAuthorization>(),
                                         platform::pulseAudioInputs(),
                                         &platform::makeAudioConverter,
                                         std::make_shared<platform::PulseAudioCuePlayers>(),
                                         std::make_shared<platform::SystemGlobeKeyTap>(),
                                         std::move(resolve),
                                     });
}

// The later members are built from `services_` and `defaults_`, since the parameters have already
// been moved from. Initialization follows the order of declaration in the class, so those two must
// stay declared ahead of the rest.
DictationSystemBackend::DictationSystemBackend(std::shared_ptr<platform::UserDefaults> defaults, Services services)
    : services_(std::move(services)),
      defaults_(std::move(defaults)),
      microphone_(services_.inputs, services_.converters),
      feedback_(*defaults_, *services_.cuePlayers, services_.clock),
      globe_(MacGlobeKeySuppressor::make(services_.main, *services_.globeTaps, *services_.permissions,
                                         services_.clock)) {}

// The poll holds only a weak reference and could otherwise sleep on until its next wake, so it is
// cancelled here along with the monitors.
DictationSystemBackend::~DictationSystemBackend() {
    uninstallMonitors();
    cancel(trustPoll_);
}

// Each closure holds the backend strongly, which also keeps the `defaults` reference valid while
// the closures exist. The backend must therefore never own the engine strongly, or the two would
// keep each other alive; the handler stored in `input_` has to refer to it weakly.
DictationCapability::Ports DictationSystemBackend::ports() {
    const auto self = shared_from_this();
    return DictationCapability::Ports{
        *defaults_,
        [self] { return self->permissions(); },
        [self] { return requestMicrophone(self); },
        [self](DictationCapability::InputHandler handler) { return self->monitor(std::move(handler)); },
        [self](DictationCapability::ChunkHandler onPCM) {
            // The engine gets a view of `pcm`, which is destroyed when this callback returns, so a
            // receiver that needs the bytes later has to copy them.
            self->microphone_.prepare([onPCM = std::move(onPCM)](std::vector<std::uint8_t> pcm, float level) {
                onPCM(pcm, level);
            });
        },
        [self] { self->microphone_.start(); },
        [self] { self->stop(); },
        [self] { return playStart(self); },
        [self](std::string_view name) { self->cue(name); },
        [self] { self->globe_->arm(); },
        [self] { self->globe_->release(); },
        [self] { return self->services_.resolve(); },
        [self] { return self->now(); },
        [self](double delay, std::function<void()> action) { return self->schedule(delay, std::move(action)); },
    };
}

// Narrows the platform's status to four values: three pass unchanged, and any other string, an
// unknown one included, counts as "denied".
std::string DictationSystemBackend::microphoneState(const std::string& status) {
    if (status == "authorized" || status == "restricted" || status == "notDetermined") return status;
    return "denied";
}

DictationCapability::Permissions DictationSystemBackend::permissions() const {
    // Accessibility is refreshed on each call, so a grant made while the process runs shows up in
    // the next status.
    return {microphoneState(services_.microphoneAccess->status()), services_.permissions->refreshAccessibility()};
}

// Static with `self` by value, so the coroutine frame owns the backend while the request is
// pending; `playStart` does the same.
asio::awaitable<bool> DictationSystemBackend::requestMicrophone(std::shared_ptr<DictationSystemBackend> self) {
    co_return co_await MacDictationMicrophone::requestAccess(*self->services_.microphoneAccess);
}

asio::awaitable<void> DictationSystemBackend::playStart(std::shared_ptr<DictationSystemBackend> self) {
    co_await self->feedback_.playStart();
}

// Stores the handler before installing, because `handle` drops events while `input_` is empty. The
// returned uninstaller holds the backend weakly and does nothing once it is gone.
std::function<void()> DictationSystemBackend::monitor(DictationCapability::InputHandler handler) {
    input_ = std::move(handler);
    installMonitors();
    std::weak_ptr<DictationSystemBackend> weak = weak_from_this();
    return [weak] {
        if (const auto self = weak.lock()) self->removeMonitors();
    };
}

void DictationSystemBackend::installMonitors() {
    // Also runs when the permission changes, so the old monitors go first; otherwise each key
    // event would arrive twice. `input_` is left alone and keeps serving the new monitors.
    uninstallMonitors();
    std::weak_ptr<DictationSystemBackend> weak = weak_from_this();
    // The local monitor is called on the main context and may keep the event from this process.
    if (const auto token = services_.monitors->addLocalMonitor([weak](const platform::KeyEvent& event) {
            const auto self = weak.lock();
            // False lets the event pass on when the backend no longer exists.
            return self ? self->handle(event) : false;
        })) {
        monitors_.push_back(*token);
    }
    // The global one may be called on the platform's own thread; the event cannot be kept from anyone.
    if (const auto token = services_.monitors->addGlobalMonitor([weak, main = services_.main](const platform::KeyEvent& event) {
            asio::post(main, [weak, event] {
                if (const auto self = weak.lock()) self->handle(event);
            });
        })) {
        monitors_.push_back(*token);
    }
    // The baseline for the poll. It is renewed with every installation, so one permission change
    // causes one reinstall rather than one on each round.
    trusted_ = services_.permissions->refreshAccessibility();
    // When `pollTrust` itself made this call, the task cancelled here is its own: `waiting` is
    // false then, so only the latch is set and the loop leaves after returning.
    cancel(trustPoll_);
    trustPoll_ = std::make_shared<Task>();
    asio::co_spawn(services_.main, pollTrust(weak, trustPoll_, services_.clock),
                   asio::bind_cancellation_slot(trustPoll_->signal.slot(), asio::detached));
}

// Takes the task by shared_ptr because `trustPoll_` may be replaced while this coroutine still
// reads it. The clock is a plain reference and must outlive the coroutine.
asio::awaitable<void> DictationSystemBackend::pollTrust(std::weak_ptr<DictationSystemBackend> owner,
                                                        std::shared_ptr<Task> task, core::Clock& clock) {
    const core::Timer timer(clock, core::TimeBase::continuous);
    for (;;) {
        task->waiting = true;
        try {
            co_await timer.wait(seconds(trustPollSeconds));
        } catch (const boost::system::system_error&) {
            task->waiting = false;
            co_return;
        }
        task->waiting = false;
        // Catches a cancellation that came after the timer had finished but before this coroutine
        // resumed, when the signal had no wait left to end.
        if (task->cancelled) break;
        {
            // The strong reference lasts for this block only, so the poll does not keep the
            // backend alive during the next wait. If it turns out to be the last one, the
            // destructor runs at the closing brace and sets the latch tested below.
            const auto self = owner.lock();
            if (!self) break;
            if (self->input_ && self->services_.permissions->refreshAccessibility() != self->trusted_)
                self->installMonitors();  // replaces this poll with a new one
        }
        if (task->cancelled) break;
    }
}

void DictationSystemBackend::uninstallMonitors() {
    for (const auto token : monitors_) services_.monitors->removeMonitor(token);
    monitors_.clear();
}

// The full teardown, unlike `uninstallMonitors`: it also ends the poll and drops the handler, so
// events already posted to the main context are ignored by `handle`.
void DictationSystemBackend::removeMonitors() {
    uninstallMonitors();
    cancel(trustPoll_);
    trustPoll_ = nullptr;
    input_ = nullptr;
    globe_->tearDown();
}

// The result is the engine's wish to consume the event. Only the local monitor passes it on; the
// posted global path discards it.
bool DictationSystemBackend::handle(const platform::KeyEvent& event) {
    // The key event's own time stamp is on another clock; the engine's ticks use this one.
    const double at = now();
    if (!input_) return false;
    if (event.type == platform::KeyEvent::Type::flagsChanged) return input_(D::FlagsChanged{event.flags, at});
    return input_(D::KeyDown{event.keyCode, at});
}

// Ends cue playback as well as capture, so a start sound still playing does not outlast the take.
void DictationSystemBackend::stop() {
    microphone_.stop();
    feedback_.stop();
}

// Names other than these three are ignored without an error.
void DictationSystemBackend::cue(std::string_view name) {
    if (name == "stop") feedback_.play(MacDictationCue::stop);
    else if (name == "inserted") feedback_.play(MacDictationCue::inserted);
    else if (name == "cancel") feedback_.play(MacDictationCue::cancel);
}

// A deadline already past gives a negative delay, which is raised to zero: -0.2 becomes 0. The
// returned closure shares ownership of the task, so it can be called at any later time.
std::function<void()> DictationSystemBackend::schedule(double delaySeconds, std::function<void()> action) {
    const auto task = core::DelayedAction::start(services_.main, services_.clock, core::TimeBase::continuous,
                                                 seconds(std::max(delaySeconds, 0.0)), std::move(action));
    return [task] { task->cancel(); };
}

// Accepts null and repeated calls. The latch is set before the signal is emitted, so whatever the
// emission resumes already sees the task as cancelled.
void DictationSystemBackend::cancel(const std::shared_ptr<Task>& task) {
    if (!task || task->cancelled) return;
    task->cancelled = true;
    if (task->waiting) task->signal.emit(asio::cancellation_type::terminal);
}

// Read from the clock that also drives `schedule` and the trust poll, so replacing it in
// `Services` moves time stamps and timers together.
double DictationSystemBackend::now() const {
    return std::chrono::duration<double>(services_.clock.uptime().time_since_epoch()).count();
}

}  // namespace lumorra::mackit
