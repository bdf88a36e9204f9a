/*
 * Checks a password against the account of console_'s real user id, and accepts it only if the
 * terminal's owner, session and lock state are still the ones the caller observed. The state is
 * read before and after the directory calls, so a change during them turns even a right password
 * into expired. The caller's buffer comes back empty whatever the outcome.
 */
#include "LumorraRemoteMac/terminal/TerminalLocalPasswordVerifier.h"

#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/terminal/TerminalOSObserver.h"

#include <algorithm>
#include <string>

namespace lumorra::host {

using Outcome = TerminalPasswordOutcome;

TerminalPasswordOutcome TerminalLocalPasswordVerifier::verify(std::vector<std::uint8_t>& password,
                                                              const TerminalOSObservation& expected) {
    // Overwritten first, then emptied, on every way out.
    struct Empty {
        std::vector<std::uint8_t>& bytes;
        ~Empty() { bytes.clear(); }
    } empty{password};
    // Declared after empty and so destroyed before it: the wipe needs the vector at its full size,
    // since after clear() no bytes would be left in range.
    const core::WipedAtScopeEnd<std::vector<std::uint8_t>> wiped{password};

    const TerminalOSObservation before = TerminalOSObserver::current(console_, windowServer_);
    if (!before.available || before.lock == TerminalOSLock::unknown || before.owner != expected.owner ||
        before.session != expected.session || before.lock != expected.lock) {
        return Outcome::expired;
    }
    const uid_t uid = console_.realUserID();
    if (uid != console_.effectiveUserID() || uid == 0) return Outcome::expired;
    if (password.empty() || password.size() > kPasswordLimit || !core::isValidUtf8(password) ||
        std::find(password.begin(), password.end(), std::uint8_t{0}) != password.end()) {
        return Outcome::unsupported;
    }
    const std::optional<std::string> account = directory_.accountName(uid);
    if (!account) return Outcome::unsupported;
    const std::optional<std::vector<std::string>> ids = directory_.uniqueIDs(*account);
    if (!ids) return Outcome::invalid;
    // The name must lead back to this one id: for uid 501, {"501"} passes, while {"501", "502"} or
    // {"0501"} is unsupported.
    if (ids->size() != 1 || ids->front() != std::to_string(uid)) return Outcome::unsupported;
    if (!directory_.authenticationAllowed(*account) || !directory_.verifyPassword(*account, password)) {
        return Outcome::invalid;
    }
    const TerminalOSObservation after = TerminalOSObserver::current(console_, windowServer_);
    if (!after.available || after.owner != before.owner || after.session != before.session) return Outcome::expired;
    return after.lock == before.lock ? Outcome::success : Outcome::expired;
}

}  // namespace lumorra::host
