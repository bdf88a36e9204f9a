/*
 * Implements the recording doubles by turning each scripted call into a line of text and passing
 * it to the double's script, which may block, suspend or throw. Only when the script lets the call
 * through does a double return its preset answer. Operations declared noexcept go through a
 * wrapper that drops the scripted failure. The credential store also tracks its own lock and
 * counts calls made in the wrong lock state, and the harness worker compares generations with its
 * fence.
 */
#include "tests/bridges/support/RecordingBridgeOwners.h"

#include <stdexcept>

namespace lumorra::mackit::testing {

namespace {

// These overloads must stay above the templates that use them: for types such as std::string, a
// later overload would not be found when the template is instantiated. A plain char pointer would
// choose the bool overload, so pass a std::string.
std::string text(AgentEngine engine) { return std::string(rawValue(engine)); }
std::string text(const std::string& value) { return value; }
std::string text(bool value) { return value ? "true" : "false"; }
std::string text(std::uint64_t value) { return std::to_string(value); }
std::string text(const std::filesystem::path& path) { return path.string(); }
template <class T>
std::string text(const std::optional<T>& value) {
    // An empty optional prints as "-", so the argument keeps its place in the line. A present
    // string "-" looks the same.
    return value ? text(*value) : "-";
}
std::string text(const std::set<AgentEngine>& engines) {
    std::string joined("[");
    for (const AgentEngine engine : engines) {
        // The text starts as "[", so a size above 1 means an engine is already there. An empty set
        // gives "[]", and the set's ordering makes equal sets print alike.
        if (joined.size() > 1) joined.append(",");
        joined.append(rawValue(engine));
    }
    return joined.append("]");
}

// "name(a,b,...)".
template <class... Args>
std::string call(std::string_view name, const Args&... args) {
    // The fold below runs left to right and clears first after each argument, so only later ones
    // get a comma. The name "prepare" with "tok", "u" and 3 gives "prepare(tok,u,3)", and a name
    // alone gives "disconnect()".
    std::string line(name);
    line.append("(");
    bool first = true;
    ((line.append(first ? "" : ",").append(text(args)), first = false), ...);
    return line.append(")");
}

// A never-failing operation swallows what the script would throw: it can only be held.
void enterNoexcept(OwnerCallScript& script, const std::string& operation, std::string line) noexcept {
    // The call is recorded and any hold is waited out before the failure is dropped. Letting it
    // escape a noexcept function would end the process.
    try {
        script.enter(operation, std::move(line));
    } catch (...) {
    }
}

}  // namespace

void RecordingAgentBridgeServiceManager::installAndEnable(AgentEngine engine, const std::string& token,
                                                          const std::string& accountDeviceId,
                                                          const std::optional<std::string>& accountIdentifier,
                                                          const std::optional<std::filesystem::path>& cursorAgentCommand) {
    // The first text is the key for holds and failures and carries no arguments, so scripting it
    // affects this call for every engine. The second is the recorded line.
    script.enter("installAndEnable",
                 call("installAndEnable", engine, token, accountDeviceId, accountIdentifier, cursorAgentCommand));
}

void RecordingAgentBridgeServiceManager::commit(AgentEngine engine) { script.enter("commit", call("commit", engine)); }

void RecordingAgentBridgeServiceManager::rollback(AgentEngine engine) {
    script.enter("rollback", call("rollback", engine));
}

void RecordingAgentBridgeServiceManager::disconnect(AgentEngine engine) {
    script.enter("disconnect", call("disconnect", engine));
}

std::set<AgentEngine> RecordingAgentBridgeServiceManager::suspendForSignOut(const std::string& accountIdentifier) {
    script.enter("suspendForSignOut", call("suspendForSignOut", accountIdentifier));
    // The answer is read after the script returns, so a value set while the call is held is the
    // one returned. The other answering operations follow the same order.
    return suspended;
}

std::set<AgentEngine> RecordingAgentBridgeServiceManager::resumeAfterSignIn(const std::string& accountIdentifier) {
    script.enter("resumeAfterSignIn", call("resumeAfterSignIn", accountIdentifier));
    return resumed;
}

AgentBridgeServiceManaging::ResumeConfirmation RecordingAgentBridgeServiceManager::confirmResumed(
    const std::set<AgentEngine>& engines) noexcept {
    // A failure scripted for this operation has no effect on the caller, which still gets the
    // preset confirmation.
    enterNoexcept(script, "confirmResumed", call("confirmResumed", engines));
    return confirmation;
}

void RecordingAgentBridgeServiceManager::ensureManagedServiceRunning(
    const std::string& accountDeviceId, const std::optional<std::string>& accountIdentifier,
    const std::optional<std::string>& keychainPreviousAccountDeviceId) {
    script.enter("ensureManagedServiceRunning", call("ensureManagedServiceRunning", accountDeviceId,
                                                     accountIdentifier, keychainPreviousAccountDeviceId));
}

bool RecordingAgentBridgeServiceManager::adoptLegacyIfNeeded(AgentEngine engine,
                                                             const std::optional<std::string>& accountIdentifier) {
    script.enter("adoptLegacyIfNeeded", call("adoptLegacyIfNeeded", engine, accountIdentifier));
    return adopted;
}

std::set<AgentEngine> RecordingAgentBridgeServiceManager::relaunchLegacyEngines(const std::set<AgentEngine>& idle,
                                                                                const std::set<AgentEngine>& busy) {
    script.enter("relaunchLegacyEngines", call("relaunchLegacyEngines", idle, busy));
    // The result is fixed as empty, so a caller sees no engine relaunched whatever sets it passes.
    return {};
}

std::optional<AgentBridgeRuntimeUpdateSnapshot> RecordingAgentBridgeServiceManager::runtimeUpdateSnapshot(
    AgentEngine engine) noexcept {
    enterNoexcept(script, "runtimeUpdateSnapshot", call("runtimeUpdateSnapshot", engine));
    return snapshot;
}

void RecordingAgentBridgeServiceManager::prepareRuntimeUpdate(AgentEngine engine, const std::string& target,
                                                              const std::string& account) {
    script.enter("prepareRuntimeUpdate", call("prepareRuntimeUpdate", engine, target, account));
}

void RecordingAgentBridgeServiceManager::activateRuntimeUpdate(AgentEngine engine, const std::string& target,
                                                               const std::string& account) {
    script.enter("activateRuntimeUpdate", call("activateRuntimeUpdate", engine, target, account));
}

void RecordingAgentBridgeServiceManager::settleAutomaticAdoptions(const std::set<AgentEngine>& readyEngines) {
    script.enter("settleAutomaticAdoptions", call("settleAutomaticAdoptions", readyEngines));
}

void RecordingAgentBridgeServiceManager::rollbackAutomaticAdoptions() noexcept {
    // With no result and no exception, the recorded line is the only trace this call leaves for a
    // test.
    enterNoexcept(script, "rollbackAutomaticAdoptions", call("rollbackAutomaticAdoptions"));
}

std::set<AgentEngine> RecordingAgentBridgeServiceManager::pendingAutomaticAdoptions() noexcept {
    enterNoexcept(script, "pendingAutomaticAdoptions", call("pendingAutomaticAdoptions"));
    return pending;
}

BridgeLaunchAgentOperations::Snapshot RecordingBridgeLaunchAgent::install(
    const std::string& token, const std::string& accountDeviceId, const std::optional<std::string>& accountIdentifier) {
    script.enter("install", call("install", token, accountDeviceId, accountIdentifier));
    // Hands out the preset snapshot, which a caller can later pass to rollback.
    return before;
}

void RecordingBridgeLaunchAgent::rollback(const Snapshot& snapshot) {
    // Only the running flag of the snapshot is written down, so the line reads "rollback(true)" or
    // "rollback(false)" and differences in its other content do not show.
    script.enter("rollback", call("rollback", snapshot.wasRunning));
}

void RecordingBridgeLaunchAgent::disconnect() { script.enter("disconnect", call("disconnect")); }

bool RecordingBridgeLaunchAgent::suspend(const std::string& accountIdentifier) {
    script.enter("suspend", call("suspend", accountIdentifier));
    return suspended;
}

bool RecordingBridgeLaunchAgent::resume(const std::string& accountIdentifier) {
    script.enter("resume", call("resume", accountIdentifier));
    return resumed;
}

void RecordingBridgeLaunchAgent::restart() { script.enter("restart", call("restart")); }

// Operation names repeat across the doubles, but each has its own script, so holding "install"
// here does not hold another double's install.
void RecordingGrokBridgeLaunchAgent::install() { script.enter("install", call("install")); }

void RecordingGrokBridgeLaunchAgent::disconnect() { script.enter("disconnect", call("disconnect")); }

bool RecordingGrokBridgeLaunchAgent::suspend(const std::string& accountIdentifier) {
    script.enter("suspend", call("suspend", accountIdentifier));
    return suspended;
}

bool RecordingGrokBridgeLaunchAgent::resume(const std::string& accountIdentifier) {
    script.enter("resume", call("resume", accountIdentifier));
    return resumed;
}

void RecordingGrokBridgeLaunchAgent::restart() { script.enter("restart", call("restart")); }

bool RecordingGrokBridgeLaunchAgent::relaunchIfLegacy(bool appConnected) {
    script.enter("relaunchIfLegacy", call("relaunchIfLegacy", appConnected));
    return relaunched;
}

std::optional<GrokBridgeLaunchAgentOperations::AppWrapper> RecordingGrokBridgeLaunchAgent::appWrapperOwnership(
    bool loadedOnly) noexcept {
    enterNoexcept(script, "appWrapperOwnership", call("appWrapperOwnership", loadedOnly));
    return ownership;
}

core::asio::awaitable<std::filesystem::path> RecordingCursorAgentCLIInstaller::ensureInstalled() {
    // A hold suspends this coroutine instead of blocking the thread, so the context that runs it
    // can go on with other work. The program path is read after the resume.
    co_await script.enterAsync("ensureInstalled", call("ensureInstalled"));
    co_return program;
}

void RecordingBridgeCredentialStore::writeGrokPairing(const std::string& token, const std::string& url,
                                                      const std::string& accountDeviceId) {
    script.enter("writeGrokPairing", call("writeGrokPairing", token, url, accountDeviceId));
}

std::optional<BridgeCredential> RecordingBridgeCredentialStore::importLegacyIfNeeded(
    const BridgeCredentialEngine& engine) noexcept {
    // Of the engine only its id is recorded, which is also the key of the stored credentials.
    enterNoexcept(script, "importLegacyIfNeeded", call("importLegacyIfNeeded", engine.id));
    return legacy;
}

void RecordingBridgeCredentialStore::lock() {
    // The real lock is taken before the state mutex. A thread that waits here therefore holds
    // nothing that held() or locks() needs, and the count rises only once the lock is obtained.
    lock_.lock();
    const std::scoped_lock hold(state_);
    held_ = true;
    ++locks_;
}

void RecordingBridgeCredentialStore::unlock() noexcept {
    {
        const std::scoped_lock hold(state_);
        // The flag is cleared while the lock is still owned. In the other order, a new owner could
        // set it to true and have this line wipe it.
        held_ = false;
    }
    lock_.unlock();
}

std::optional<BridgeCredential> RecordingBridgeCredentialStore::readLocked(const BridgeCredentialEngine& engine) {
    {
        const std::scoped_lock hold(state_);
        // The misuse is counted on arrival, and the state mutex is released before the script can
        // block, so a test can still ask for the counters during a held read.
        if (!held_) ++misuses_;
    }
    script.enter("readLocked", call("readLocked", engine.id));
    // The read is recorded before it fails. An engine with no stored credential is a different
    // case and gives an empty result without throwing.
    if (failsReads) throw std::runtime_error("the storage cannot be read");
    const auto found = stored.find(engine.id);
    if (found == stored.end()) return std::nullopt;
    return found->second;
}

bool RecordingBridgeCredentialStore::legacyLauncherLoaded(const BridgeCredentialEngine& engine) {
    {
        const std::scoped_lock hold(state_);
        // The rule is the reverse of the one for reads: this test must be made without the lock.
        // It is counted as a misuse but not written to the script, and the answer is returned
        // either way.
        if (held_) ++misuses_;
    }
    return legacyLoaded.contains(engine.id);
}

bool RecordingBridgeCredentialStore::held() const {
    const std::scoped_lock hold(state_);
    return held_;
}

std::size_t RecordingBridgeCredentialStore::locks() const {
    const std::scoped_lock hold(state_);
    return locks_;
}

std::size_t RecordingBridgeCredentialStore::misuses() const {
    const std::scoped_lock hold(state_);
    return misuses_;
}

bool RecordingComputerHarnessInstallerWorker::prepare(const std::string& token, const std::string& cloudURL,
                                                      std::uint64_t generation) {
    script.enter("prepare", call("prepare", token, cloudURL, generation));
    // The fence is locked only after the script returns, so a held call does not stop others from
    // advancing it. A call for generation 4, held while the fence moves to 5, returns false even
    // when ready is true.
    const std::lock_guard lock(fence_.lock);
    return fence_.generation == generation && ready;
}

void RecordingComputerHarnessInstallerWorker::releaseIdentityAndSignOut() noexcept {
    // It records the call but leaves both the fence and the ready flag as they were.
    enterNoexcept(script, "releaseIdentityAndSignOut", call("releaseIdentityAndSignOut"));
}

}  // namespace lumorra::mackit::testing
