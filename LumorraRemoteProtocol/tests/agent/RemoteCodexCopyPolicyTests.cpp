/*
 * Covers the checks made around the default copy shortcut, and the parsing of the link that the
 * copy yields. One check searches script bytes for the command with its default chord close
 * behind, and another reads the user's keymap to see whether the chord is still free. Both answer
 * no when in doubt, so malformed, oversized or wrongly encoded input counts against using the
 * shortcut. The link parser accepts one exact form and returns the conversation id in lower case.
 */
#include "LumorraRemoteProtocol/agent/RemoteCodexCopyPolicy.h"

#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace Policy = RemoteCodexCopyPolicy;

bool script(const std::string& text) { return Policy::supportsDefaultCopyDeeplink(core::asBytes(text)); }
bool keymap(const std::string& text) { return Policy::allowsDefaultShortcut(core::asBytes(text)); }

const std::string declaration = "id:\"copyDeeplink\"";
const std::string bindings = "defaultKeybindings:[{key:\"CmdOrCtrl+Alt+L\"}]";

// The callers compute n by unsigned subtraction, so the texts being subtracted must stay shorter
// than the total they aim for.
std::string pad(std::size_t n) { return std::string(n, 'x'); }

// Both the chord and the word defaultKeybindings have to lie within 480 bytes counted from the
// first byte of the command's declaration. Their order is free, but text in front of the
// declaration does not count.
TEST(RemoteCodexCopyPolicy, ScriptsDeclareTheDefaultChordWithinTheWindowAfterTheCommand) {
    const struct {
        std::string name;
        std::string text;
        bool supported;
    } cases[] = {
        {"chord 100 bytes after", "var a=1;" + declaration + pad(100) + bindings + ";", true},
        {"chord first, marker second", declaration + ",\"CmdOrCtrl+Alt+L\"," + pad(20) + "defaultKeybindings", true},
        {"backticks", "id:`copyDeeplink`," + bindings, true},
        {"apostrophes", "id:'copyDeeplink'," + bindings, true},
        {"texts before the needle", bindings + pad(10) + declaration + pad(500), false},
        // The chord starts 470 bytes after the needle's first byte and so ends outside its 480 bytes.
        {"chord at +470", declaration + pad(470 - declaration.size() - 20) + "defaultKeybindings  " +
                              "CmdOrCtrl+Alt+L",
         false},
        {"chord ending at the window's last byte", declaration + pad(480 - declaration.size() - 15 - 18) +
                                                       "defaultKeybindingsCmdOrCtrl+Alt+L",
         true},
        {"marker only", declaration + "defaultKeybindings:[]", false},
        {"case differs", declaration + "defaultKeybindings CmdOrCtrl+Alt+l", false},
        {"no quotes", "id:copyDeeplink," + bindings, false},
        // A far first declaration does not hide a later one that counts.
        {"second occurrence counts", declaration + pad(600) + declaration + bindings, true},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(script(c.text), c.supported) << c.name;
}

TEST(RemoteCodexCopyPolicy, KeymapsLeaveTheChordFreeOnlyWithoutAnLOrTheCopyCommand) {
    // No keymap at all means that nothing has been rebound. Blank text and an empty array in the
    // table below are treated alike.
    EXPECT_TRUE(Policy::allowsDefaultShortcut(std::nullopt));
    // A key is split at the plus signs, and each part is compared without regard to case or
    // surrounding blanks. So "cmd + l" takes the chord and "cmd+ll" does not. Any entry for
    // copyDeeplink blocks it whatever its key, and so does an entry without a text command. A
    // missing or null key is harmless, but a number is not.
    const struct {
        std::string text;
        bool allowed;
    } cases[] = {
        {"", true},
        {" \n\t\r\n ", true},
        {"[]", true},
        {" [ ] \n", true},
        {"{}", false},
        {"null", false},
        {"not json", false},
        {R"([{"command":"copyDeeplink"}])", false},
        {R"([{"command":"copyDeeplink","key":"ctrl+k"}])", false},
        {R"([{"command":"newThread","key":"Cmd+Shift+L"}])", false},
        {R"([{"command":"newThread","key":"ctrl+alt+k"}])", true},
        {R"([{"command":"newThread","key":"cmd + l"}])", false},
        {R"([{"command":"newThread","key":"cmd+ll"}])", true},
        {R"([{"command":"newThread","key":"L"}])", false},
        {R"([{"command":"newThread","key":"cmd+\tl"}])", false},
        {R"([{"command":"newThread"}])", true},
        {R"([{"command":"newThread","key":null}])", true},
        {R"([{"command":"newThread","key":7}])", false},
        {R"([{"key":"ctrl+k"}])", false},
        {R"([{"command":1}])", false},
        {R"(["copyDeeplink"])", false},
        {R"([{"command":"a","command":"b"}])", false},  // not strict JSON
        {R"([{"command":"newThread","when":"focus","key":"ctrl+k"}])", true},
    };
    for (const auto& c : cases) EXPECT_EQ(keymap(c.text), c.allowed) << c.text;
}

TEST(RemoteCodexCopyPolicy, KeymapsOverTheLimitsOrNotUtf8AreTaken) {
    std::string entries = "[";
    // Builds exactly 512 entries, the most that are accepted. The first one gets no comma in
    // front, and the closing bracket is left off so that one more can be appended below.
    for (int i = 0; i < 512; ++i) entries += std::string(i ? "," : "") + R"({"command":"c"})";
    EXPECT_TRUE(keymap(entries + "]"));
    EXPECT_FALSE(keymap(entries + R"(,{"command":"c"}])"));  // 513 entries

    const std::string prefix = R"([{"command":"c","note":")";
    const std::string suffix = "\"}]";
    // The padding fills what prefix and suffix leave over, so the whole text is 65,536 bytes, the
    // largest size allowed. One more byte is refused although the JSON is still valid.
    const std::string atLimit = prefix + pad(65'536 - prefix.size() - suffix.size()) + suffix;
    ASSERT_EQ(atLimit.size(), 65'536u);
    EXPECT_TRUE(keymap(atLimit));
    EXPECT_FALSE(keymap(prefix + pad(65'537 - prefix.size() - suffix.size()) + suffix));
    EXPECT_FALSE(keymap(" \xff "));
    // 0xC3 opens a two-byte sequence, but a quote follows it. The JSON looks well formed and only
    // the encoding is wrong.
    EXPECT_FALSE(keymap(R"([{"command":"c","note":")" "\xc3" R"("}])"));
}

TEST(RemoteCodexCopyPolicy, LinksCarryALowerCaseConversationId) {
    const std::string id = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    // The id may come in upper case, but the scheme may not, and nothing may stand before or after
    // the link. Two of the bad links have the same length as a good one, with a hyphen out of
    // place or "thread" plus a trailing x, so a length check alone would not catch them.
    const struct {
        std::string link;
        std::optional<std::string> id;
    } cases[] = {
        {"codex://threads/" + id, id},
        {"codex://threads/E621E1F8-C36C-495A-93FC-0C247A3E6E5F", id},
        {"codex://threads/" + id + "\n", std::nullopt},
        {" codex://threads/" + id, std::nullopt},
        {"codex://threads/e621e1f8-c36c-495a-93fc-0c247a3e6e5g", std::nullopt},
        {"codex://threads/e621e1f8c36c-495a-93fc-0c247a3e6e5f0", std::nullopt},
        {"codex://thread/" + id + "x", std::nullopt},
        {"CODEX://threads/" + id, std::nullopt},
        {"codex://threads/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Policy::sessionId(c.link), c.id) << c.link;
}

}  // namespace
}  // namespace lumorra::protocol
