/*
 * Replaces the services around a MacRuntime with small in-memory versions, so a test decides what
 * they answer and sees what they were asked. Some do nothing and give one fixed answer; others
 * record calls in public fields, which the test reads directly. Where a double can refuse, it
 * notes the call first and throws after, so refused calls show up in the record too. The fields
 * are plain data without locking, apart from the log, which guards its lines with a mutex.
 * FakeSession is the one that holds a coroutine open, until the test or the code under test ends
 * it.
 */
#pragma once

#include "LumorraCore/async/Promise.h"
#include "LumorraMacKit/feedback/MacFeedbackEventRecording.h"
#include "LumorraMacKit/runtime/MacEnrollmentTokenSource.h"
#include "LumorraMacKit/runtime/MacLaunchAtLoginServing.h"
#include "LumorraMacKit/runtime/MacRemoteHostStatusStoring.h"
#include "LumorraMacKit/runtime/MacRemoteSessionRunning.h"
#include "LumorraMacKit/remote/MacRemoteLockAgentServing.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentServing.h"
#include "LumorraRemoteMac/identity/HostKeychain.h"
#include "LumorraRemoteMac/power/HostPowerAssertionBackend.h"
#include "LumorraRemoteMac/power/HostPowerSettingsReading.h"
#include "LumorraRemoteMac/privacy/HostScreenLocking.h"
#include "LumorraRemoteWebRTC/encoder/WebRTCEncoderPrewarmer.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The services a runtime under test is built with.
namespace lumorra::mackit::runtime_doubles {

// For tests that should not get as far as enrolling. The methods are not coroutines, so the error
// is thrown by the call itself, before there is an awaitable to wait on.
class UnusedEnrollmentService final : public host::HostEnrollmentServing {
public:
    core::asio::awaitable<host::HostEnrollmentAttempt> start(host::HostEnrollmentStartRequest) override {
        throw host::HostControlPlaneError::unavailable();
    }
    core::asio::awaitable<void> prove(std::string, std::vector<std::uint8_t>) override {
        throw host::HostControlPlaneError::unavailable();
    }
    core::asio::awaitable<host::HostEnrollmentPollResult> poll(std::string) override {
        throw host::HostControlPlaneError::unavailable();
    }
};

// Counts the reads that reach the identity store's keychain.
class CountingKeychain final : public host::HostKeychain {
public:
    explicit CountingKeychain(std::shared_ptr<host::HostKeychain> inner) : inner_(std::move(inner)) {}
    core::asio::awaitable<std::optional<Bytes>> data(std::string account) override {
        // Counted when data() is called, not when the returned awaitable is run. Writes, adds and
        // removals pass through uncounted.
        ++reads;
        return inner_->data(std::move(account));
    }
    core::asio::awaitable<void> setData(Bytes bytes, std::string account,
                                        host::HostKeychainAccessibility accessibility) override {
        return inner_->setData(std::move(bytes), std::move(account), accessibility);
    }
    core::asio::awaitable<bool> addData(Bytes bytes, std::string account,
                                        host::HostKeychainAccessibility accessibility) override {
        return inner_->addData(std::move(bytes), std::move(account), accessibility);
    }
    core::asio::awaitable<void> remove(std::string account) override { return inner_->remove(std::move(account)); }

    int reads = 0;

private:
    std::shared_ptr<host::HostKeychain> inner_;
};

class IdleAgentService final : public MacRemoteLockAgentServing {
public:
    MacLaunchAtLoginStatus status() override { return MacLaunchAtLoginStatus::notRegistered; }
    void registerAgent() override {}
    void unregisterAgent() override {}
    void unregisterForQuit() override {}
    void maintain() override {}
    // The co_return makes this a coroutine that finishes at once when awaited; without it there
    // would be no awaitable to return.
    core::asio::awaitable<void> drain() override { co_return; }
};

// An agent job with a scripted status that records what it is asked and may refuse.
class RecordingAgentService final : public MacRemoteLockAgentServing {
public:
    MacLaunchAtLoginStatus status() override { return current; }
    void registerAgent() override { act("register"); }
    void unregisterAgent() override { act("unregister"); }
    void unregisterForQuit() override { act("unregisterForQuit"); }
    void maintain() override { act("maintain"); }
    // Draining leaves no entry in calls, and neither does status().
    core::asio::awaitable<void> drain() override { co_return; }

    // Set by the test alone: registering or unregistering does not change it.
    MacLaunchAtLoginStatus current = MacLaunchAtLoginStatus::notRegistered;
    std::optional<platform::PlatformError> refusal;
    std::vector<std::string> calls;

private:
    void act(const char* call) {
        // Noted before the refusal is thrown, so a refused register still appears as "register".
        calls.emplace_back(call);
        if (refusal) throw *refusal;
    }
};

class IdleLaunchAtLogin final : public MacLaunchAtLoginServing {
public:
    void registerApp() override {}
    int status() override { return 0; }
};

class IdleStatusStore final : public MacRemoteHostStatusStoring {
public:
    void write(const protocol::RemoteHostPublishedStatus&) override {}
    // Reports no stored status even after a write, because write() keeps nothing.
    std::optional<protocol::RemoteHostPublishedStatus> read() override { return std::nullopt; }
};

class CountingPrewarmer final : public webrtc::WebRTCEncoderPrewarming {
public:
    // Starts and stops are counted apart and not paired, so two starts followed by one stop leave
    // 2 and 1.
    void start() override { ++starts; }
    void stop() override { ++stops; }
    int starts = 0;
    int stops = 0;
};

class FakePowerBackend final : public host::HostPowerAssertionBackend {
public:
    // Creation succeeds each time and the number is raised before it is returned: the first
    // assertion is 1, the second 2. Released numbers are not handed out again.
    std::optional<AssertionID> create(host::HostPowerAssertionType, const std::string&) override { return ++next; }
    void release(AssertionID) override {}
    void declareUserActivity(const std::string&) override {}
    std::optional<bool> externalPowerConnected() override { return true; }
    AssertionID next = 0;
};

class AlwaysAwake final : public host::HostPowerSettingsReading {
public:
    protocol::RemoteHostKeepAwakeMode keepAwakeMode() const override { return protocol::RemoteHostKeepAwakeMode::always; }
    bool lockOnSessionEnd() const override { return false; }
};

class NeverLocks final : public host::HostScreenLocking {
public:
    core::asio::awaitable<host::HostScreenLockOutcome> lockScreen() override {
        // Reports a successful lock although nothing is locked, so the caller goes on as it would
        // after a real one.
        co_return host::HostScreenLockOutcome::locked;
    }
};

class SilentLog final : public host::HostDiagLog {
public:
    void log(std::string_view) override {}
};

// A token source whose session stays current for as many checks as the script allows.
class ScriptedTokenSource final : public MacBoundEnrollmentTokenSource {
public:
    MacAuthRequestContext currentRequestContext() override { return context; }
    bool isCurrent(const MacAuthRequestContext& asked) override {
        ++checks;
        // An empty script means current. With answers {true, false}, the first check of the right
        // context gives true, the second false and the third true again, as the script has run
        // out.
        bool current = answers.empty() ? true : answers.front();
        // The answer is used up even if the context asked about turns out to be a different one.
        if (!answers.empty()) answers.pop_front();
        return current && asked == context;
    }
    core::asio::awaitable<BoundAccessToken> boundAccessToken(MacAuthRequestContext) override {
        // The account and generation come from the context field, not from the argument, so
        // changing the field changes the tokens handed out afterwards.
        co_return BoundAccessToken{"token", context.accountIdentifier, context.authGeneration};
    }
    core::asio::awaitable<BoundAccessToken> refreshedBoundAccessToken(MacAuthRequestContext) override {
        co_return BoundAccessToken{"token", context.accountIdentifier, context.authGeneration};
    }
    core::asio::awaitable<std::string> accessToken() override { co_return "token"; }
    core::asio::awaitable<std::string> refreshedAccessToken() override { co_return "token"; }

    MacAuthRequestContext context{"ada@example.com", 3, 7};
    std::deque<bool> answers;
    int checks = 0;
};

// A source that is not bound to an account session.
class PlainTokenSource final : public MacEnrollmentTokenSource {
public:
    // Deriving from the unbound interface is the point: code that needs a bound source cannot get
    // one from this object.
    core::asio::awaitable<std::string> accessToken() override { co_return "token"; }
    core::asio::awaitable<std::string> refreshedAccessToken() override { co_return "token"; }
};

class RecordingFeedback final : public MacFeedbackEventRecording {
public:
    // The empty second value marks an event recorded without a context, which lets tests tell the
    // two overloads apart.
    void record(const MacFeedbackDiagnosticEvent& event) override { events.push_back({event, std::nullopt}); }
    void record(const MacFeedbackDiagnosticEvent& event, const MacAuthRequestContext& context) override {
        events.push_back({event, context});
    }
    std::vector<std::pair<MacFeedbackDiagnosticEvent, std::optional<MacAuthRequestContext>>> events;
};

// The open-at-login registration with a settable raw status, recording its calls; may refuse.
class RecordingLaunchAtLogin final : public MacLaunchAtLoginServing {
public:
    void registerApp() override {
        calls.emplace_back("register");
        if (refusal) throw *refusal;
    }
    int status() override {
        // Reading the status is recorded as well, so the order of registering and reading can be
        // checked.
        calls.emplace_back("status");
        return raw;
    }

    // The raw number is independent of refusal: after a refused registration, status() still
    // returns what the test put here.
    int raw = 0;
    std::optional<platform::PlatformError> refusal;
    std::vector<std::string> calls;
};

class RecordingLog final : public host::HostDiagLog {
public:
    void log(std::string_view line) override {
        // The lock lets lines arrive from one thread while the test searches them on another.
        std::scoped_lock lock(mutex_);
        lines_.emplace_back(line);
    }
    bool has(const std::string& line) const {
        std::scoped_lock lock(mutex_);
        // Matches the whole line; part of a line is not found. Use countStartingWith when the tail
        // varies.
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    int count(const std::string& line) const {
        std::scoped_lock lock(mutex_);
        return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
    }
    void clear() {
        std::scoped_lock lock(mutex_);
        lines_.clear();
    }
    int countStartingWith(const std::string& prefix) const {
        std::scoped_lock lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                              [&prefix](const std::string& line) { return line.starts_with(prefix); }));
    }

private:
    // Mutable so that the const searches can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A session whose run lasts until the test ends it, then reports the scripted end.
class FakeSession final : public MacRemoteSessionRunning {
public:
    explicit FakeSession(MacRemoteSessionRequest made) : request(std::move(made)) {}
    core::asio::awaitable<void> run() override {
        // Counted before waiting, so a test can see that the session was started while it is still
        // running.
        ++runs;
        co_await ended.get();
    }
    std::optional<std::string> finishCode() const override { return code; }
    bool finishWasLocalCaptureFailure() const override { return localCaptureFailure; }
    bool streamingStarted() const override { return false; }
    core::asio::awaitable<std::optional<std::string>> endingCode() override { co_return ending; }
    core::asio::awaitable<bool> recordEndingCode(std::string asked) override {
        // The first code wins. It is refused with false once an ending is recorded or the session
        // has finished, and the stored value stays as it was.
        if (code || ending) co_return false;
        ending = asked;
        co_return true;
    }
    core::asio::awaitable<void> announceEnd(std::string asked) override {
        calls.push_back("announce " + asked);
        co_return;
    }
    core::asio::awaitable<void> finish(std::string asked, bool, bool) override {
        calls.push_back("finish " + asked);
        // Ends the session as the test would, with no capture failure. If it has already ended,
        // the call is still recorded but the earlier code stays.
        end(asked, false);
        co_return;
    }
    // The first end counts and later ones are ignored, which also keeps the promise from being set
    // twice. That is why a shutdown can end sessions that have already finished.
    void end(const std::string& finish, bool captureFailure) {
        if (code) return;
        code = finish;
        localCaptureFailure = captureFailure;
        // Set last, so that whoever run() wakes finds the finish code and the capture flag in
        // place.
        ended.setValue({});
    }

    MacRemoteSessionRequest request;
    core::Promise<std::monostate> ended;
    std::optional<std::string> code;
    std::optional<std::string> ending;
    bool localCaptureFailure = false;
    int runs = 0;
    std::vector<std::string> calls;
};

}  // namespace lumorra::mackit::runtime_doubles
