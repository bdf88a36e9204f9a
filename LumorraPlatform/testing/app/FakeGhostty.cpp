/*
 * Plays the scripted terminal application by answering property requests from public fields that a
 * test sets. Each request is logged in sent before its outcome is chosen, and each permission
 * query in permissionChecks, so a test can inspect failed attempts too.
 */
#include "LumorraPlatform/testing/app/FakeGhostty.h"

#include <algorithm>

namespace lumorra::testing {

using platform::appleEventCode;

std::optional<platform::AppleEventSpecifier> FakeGhostty::property(
    platform::AppleEventCode property, std::shared_ptr<const platform::AppleEventSpecifier> container) {
    if (unformable.contains(property)) return std::nullopt;
    return platform::AppleEventSpecifier{property, std::move(container)};
}

std::variant<std::int32_t, platform::AppleEventReply> FakeGhostty::getData(
    const platform::AppleEventTarget& target, const platform::AppleEventSpecifier& specifier,
    std::int32_t sendOptions, double timeoutSeconds) {
    Sent record{target.pid, {}, sendOptions, timeoutSeconds};
    // The specifier starts at the property asked for and leads outwards through its containers, so
    // the chain is reversed to run from the outermost inwards.
    for (const auto* at = &specifier; at; at = at->container.get()) record.chain.push_back(at->property);
    std::reverse(record.chain.begin(), record.chain.end());
    sent.push_back(record);
    // A hang outranks the per-property errors. After it, sendErrors make the call itself fail,
    // while replyErrors give a delivered reply that carries an error.
    if (hangs) return timeoutError;
    const auto code = specifier.property;
    if (const auto error = sendErrors.find(code); error != sendErrors.end()) return error->second;
    if (const auto errn = replyErrors.find(code); errn != replyErrors.end()) return platform::AppleEventReply{errn->second, {}};
    const std::vector<platform::AppleEventCode> terminal{appleEventCode("GFWn"), appleEventCode("GWsT"),
                                                         appleEventCode("GTfT")};
    // Only a property exactly one level below the three expected containers is answered. Checking
    // the size first also keeps the comparison within the chain.
    if (record.chain.size() != 4 || !std::equal(terminal.begin(), terminal.end(), record.chain.begin()))
        return platform::AppleEventReply{-1728, {}};
    if (code == appleEventCode("ID  ")) return platform::AppleEventReply{0, id};
    if (code == appleEventCode("Gtty")) return platform::AppleEventReply{0, tty};
    if (code == appleEventCode("Gwdr")) {
        // The callback, when set, replaces the fixed directory and can answer differently on each
        // request.
        return platform::AppleEventReply{0, reportWorkingDirectory ? reportWorkingDirectory() : workingDirectory};
    }
    return platform::AppleEventReply{-1728, {}};
}

std::int32_t FakeGhostty::permissionToAutomate(std::string_view bundleIdentifier) {
    permissionChecks.emplace_back(bundleIdentifier);
    const auto found = permissions.find(bundleIdentifier);
    return found == permissions.end() ? notPermitted : found->second;
}

std::int32_t FakeGhostty::permissionToAutomate(const platform::AppleEventTarget& target) {
    // Logged as "pid 42" for process 42, which keeps it distinct from queries by bundle
    // identifier.
    permissionChecks.push_back("pid " + std::to_string(target.pid));
    const auto found = processPermissions.find(target.pid);
    return found == processPermissions.end() ? notPermitted : found->second;
}

// Prompting changes only the log entry; the answer comes from the same table.
std::int32_t FakeGhostty::askPermissionToAutomate(std::string_view bundleIdentifier, bool prompt) {
    if (!prompt) return permissionToAutomate(bundleIdentifier);
    permissionChecks.push_back(std::string(bundleIdentifier) + " (prompt)");
    const auto found = permissions.find(bundleIdentifier);
    return found == permissions.end() ? notPermitted : found->second;
}

}  // namespace lumorra::testing
