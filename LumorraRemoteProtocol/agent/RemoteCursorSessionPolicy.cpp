/*
 * Builds catalog session ids from a device and a native thread id, and derives one from the
 * selected agent when the composer data confirms it. resolvedSessionId first rules out subagents
 * and the empty draft, then obtains the id from catalogSessionId, and returns it only after the
 * composer header agrees. Any doubt gives no id.
 */
#include "LumorraRemoteProtocol/agent/RemoteCursorSessionPolicy.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Text.h"

#include <span>

namespace lumorra::protocol {

std::optional<std::string> RemoteCursorSessionPolicy::catalogSessionId(std::string_view sourceDeviceId,
                                                                       std::string_view nativeThreadId) {
    const std::string_view device = core::trimmedWhiteSpaceByCodePoint(sourceDeviceId);
    const std::string_view thread = core::trimmedWhiteSpaceByCodePoint(nativeThreadId);
    // Lengths are measured in bytes after trimming, and the thread must parse as a UUID.
    if (device.empty() || device.size() > maximumDeviceBytes || !core::Uuid::fromText(thread)) return std::nullopt;
    // The digest covers the trimmed thread text as given, letter case included.
    const auto digest = core::Sha256::hash(
        std::span(reinterpret_cast<const std::uint8_t*>(thread.data()), thread.size()));
    std::string id = std::string(prefix) + std::string(device) + ":" + core::hexEncode(digest);
    // The hex digest takes 64 characters and the colon one, so the id is 65 bytes longer than
    // prefix and device together.
    if (id.size() > maximumSessionBytes) return std::nullopt;
    return id;
}

std::optional<std::string> RemoteCursorSessionPolicy::resolvedSessionId(const std::optional<std::string>& selectedAgent,
                                                                        const std::optional<std::string>& composerValue,
                                                                        std::int64_t isSubagent,
                                                                        std::string_view sourceDeviceId) {
    if (isSubagent != 0 || !selectedAgent) return std::nullopt;
    const std::string_view agent = core::trimmedWhiteSpaceByCodePoint(*selectedAgent);
    if (agent == emptyDraft) return std::nullopt;
    auto id = catalogSessionId(sourceDeviceId, agent);
    if (!id || !composerValue) return std::nullopt;
    const auto header = core::parseStrictJsonObject(
        std::span(reinterpret_cast<const std::uint8_t*>(composerValue->data()), composerValue->size()));
    if (!header) return std::nullopt;
    // Only a boolean true refuses the composer; a missing member or one of another type is passed
    // over.
    if (const auto best = header->find("isBestOfNSubcomposer"); best != header->end() && best->is_boolean() &&
                                                                  best->get<bool>()) {
        return std::nullopt;
    }
    const auto composer = header->find("composerId");
    if (composer == header->end() || !composer->is_string()) return std::nullopt;
    const auto& composerId = composer->get_ref<const std::string&>();
    // Letter case is ignored, but composerId is not trimmed as the agent was, so surrounding white
    // space makes the two differ.
    if (!core::Uuid::fromText(composerId) || core::asciiLowercased(composerId) != core::asciiLowercased(agent)) {
        return std::nullopt;
    }
    return id;
}

}  // namespace lumorra::protocol
