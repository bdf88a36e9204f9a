/*
 * Checks how a conversation in the editor is turned into a catalogue session id made of a fixed
 * prefix, the device id and a hash of the thread id. One test covers building the id and its
 * length limit, the other the path before it, where the selected conversation must be confirmed by
 * its stored header. Expected ids are computed here with the same hash, so the tests compare whole
 * strings.
 */
#include "LumorraRemoteProtocol/agent/RemoteCursorSessionPolicy.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"

#include <gtest/gtest.h>

#include <span>

namespace lumorra::protocol {
namespace {

using Policy = RemoteCursorSessionPolicy;

// Upper case on purpose: the hash depends on letter case, so a conversion to lower case anywhere
// on the way would change the expected id.
const std::string kThread = "6F9619FF-8B86-D011-B42D-00CF4FC964FF";

// Hashes the bytes exactly as given, without trimming. The hex text is 64 characters long, which
// is the 64 in the length sums below.
std::string digestOf(std::string_view text) {
    return core::hexEncode(
        core::Sha256::hash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// The id is inserted without JSON escaping, so callers pass plain text. Extra members must bring
// their own leading comma.
std::string header(std::string_view composerId, std::string_view extra = "") {
    return "{\"composerId\":\"" + std::string(composerId) + "\"" + std::string(extra) + "}";
}

TEST(RemoteCursorSessionPolicy, CatalogueIdsHashTheThreadAsWrittenAndKeepTheLimits) {
    // White space around both inputs is removed before hashing; otherwise the digest would cover
    // the tab and the space.
    EXPECT_EQ(Policy::catalogSessionId(" dev-1\n", "\t" + kThread + " "), "desktop:dev-1:" + digestOf(kThread));
    // The digest follows the letter case the editor wrote.
    EXPECT_NE(Policy::catalogSessionId("d", kThread), Policy::catalogSessionId("d", "6f9619ff-8b86-d011-b42d-00cf4fc964ff"));

    const struct {
        std::string device;
        std::string thread;
        bool found;
    } cases[] = {
        {"", kThread, false},
        {"  ", kThread, false},
        {std::string(183, 'd'), kThread, true},   // 8 + 183 + 1 + 64 = 256 bytes
        {std::string(184, 'd'), kThread, false},  // 257 bytes
        {std::string(200, 'd'), kThread, false},  // 273 bytes
        {std::string(257, 'd'), kThread, false},
        {"d", "empty-state-draft", false},
        {"d", "EMPTY-STATE-DRAFT", false},
        {"d", "", false},
        {"d", "{" + kThread + "}", false},
    };
    for (const auto& c : cases) {
        const auto id = Policy::catalogSessionId(c.device, c.thread);
        EXPECT_EQ(id.has_value(), c.found) << c.device.size() << " " << c.thread;
        if (id) {
            EXPECT_LE(id->size(), Policy::maximumSessionBytes);
        }
    }
}

// The rows change one input at a time. Only a JSON true for isBestOfNSubcomposer excludes the
// conversation, the text "true" does not, and any subagent value other than 0 does. White space is
// trimmed from the selected id but not from the header's id.
TEST(RemoteCursorSessionPolicy, TheHeaderMustConfirmTheSelectedConversation) {
    const std::string lower = "6f9619ff-8b86-d011-b42d-00cf4fc964ff";
    // The hash follows the selected id, not the header's, so the row with the lower case header
    // still expects this value.
    const std::string expected = "desktop:dev:" + digestOf(kThread);
    const struct {
        std::optional<std::string> agent;
        std::optional<std::string> composer;
        std::int64_t subagent;
        bool found;
    } cases[] = {
        {kThread, header(kThread), 0, true},
        {" " + kThread + "\n", header(lower), 0, true},  // the header's case does not matter
        {kThread, header(kThread, ",\"isBestOfNSubcomposer\":false"), 0, true},
        {kThread, header(kThread, ",\"isBestOfNSubcomposer\":\"true\""), 0, true},
        {kThread, header(kThread, ",\"isBestOfNSubcomposer\":true"), 0, false},
        {kThread, header(kThread), 1, false},
        {kThread, header(kThread), -1, false},
        {std::nullopt, header(kThread), 0, false},
        {"empty-state-draft", header("empty-state-draft"), 0, false},
        {kThread, std::nullopt, 0, false},
        {kThread, "not json", 0, false},
        {kThread, "[\"" + kThread + "\"]", 0, false},
        {kThread, "{}", 0, false},
        {kThread, "{\"composerId\":7}", 0, false},
        {kThread, header("7F9619FF-8B86-D011-B42D-00CF4FC964FF"), 0, false},
        {kThread, header(kThread + " "), 0, false},
    };
    for (const auto& c : cases) {
        const auto id = Policy::resolvedSessionId(c.agent, c.composer, c.subagent, "dev");
        EXPECT_EQ(id.has_value(), c.found) << c.agent.value_or("-") << " " << c.composer.value_or("-");
        if (id) {
            EXPECT_EQ(*id, expected);
        }
    }
    // A confirmed header does not lift the length limit: 8 + 200 + 1 + 64 = 273 bytes is over 256.
    EXPECT_EQ(Policy::resolvedSessionId(kThread, header(kThread), 0, std::string(200, 'd')), std::nullopt);
}

}  // namespace
}  // namespace lumorra::protocol
