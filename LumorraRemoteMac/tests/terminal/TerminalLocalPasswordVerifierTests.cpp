#include "LumorraRemoteMac/terminal/TerminalLocalPasswordVerifier.h"

#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/system/ScriptedConsoleSessionSource.h"
#include "LumorraPlatform/testing/system/ScriptedPasswordDirectory.h"
#include "LumorraRemoteMac/terminal/TerminalOSObserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using platform::ConsoleListEntry;
using platform::ConsoleProperties;
using platform::PlatformDictionary;
using Outcome = TerminalPasswordOutcome;
using Bytes = std::vector<std::uint8_t>;

constexpr uid_t kUid = 501;
constexpr std::uint32_t kSession = 100007;

PlatformDictionary loggedIn() {
    return PlatformDictionary{{"kCGSSessionUserIDKey", std::int64_t{kUid}},
                              {"kCGSSessionAuditIDKey", std::int64_t{kSession}},
                              {"kCGSSessionOnConsoleKey", true},
                              {"kCGSessionLoginDoneKey", true}};
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

class TerminalLocalPasswordVerifierTest : public ::testing::Test {
public:
    TerminalLocalPasswordVerifierTest() {
        console.session = platform::SecuritySession{kSession, platform::ConsoleSessionSource::kSessionHasGraphicAccess};
        setConsoleLocked(true);
        windows.session = loggedIn();
        directory.names = {{kUid, "ada"}};
        directory.ids = {{"ada", std::vector<std::string>{"501"}}};
        directory.passwords = {{"ada", "correct horse"}};
    }

    void setConsoleLocked(bool locked) {
        console.properties = ConsoleProperties{{"IOConsoleUsers", std::vector<ConsoleListEntry>{loggedIn()}},
                                               {"IOConsoleLocked", platform::PlatformValue{locked}}};
    }

    TerminalOSObservation observed() { return TerminalOSObserver::current(console, windows); }

    // The outcome, with the buffer checked to be empty and its old bytes zero.
    Outcome verify(Bytes password, const TerminalOSObservation& expected) {
        const std::uint8_t* storage = password.data();
        const std::size_t size = password.size();
        TerminalLocalPasswordVerifier verifier(console, windows, directory);
        const Outcome outcome = verifier.verify(password, expected);
        EXPECT_TRUE(password.empty());
        EXPECT_TRUE(std::all_of(storage, storage + size, [](std::uint8_t b) { return b == 0; }));
        return outcome;
    }

    lumorra::testing::ScriptedConsoleSessionSource console;
    lumorra::testing::ScriptedWindowServer windows;
    lumorra::testing::ScriptedPasswordDirectory directory;
};

TEST_F(TerminalLocalPasswordVerifierTest, RightPasswordWithTheConsoleUnchangedSucceeds) {
    const TerminalOSObservation expected = observed();
    ASSERT_TRUE(expected.available);
    ASSERT_EQ(expected.lock, TerminalOSLock::locked);
    EXPECT_EQ(verify(bytesOf("correct horse"), expected), Outcome::success);
    EXPECT_EQ(directory.calls,
              (std::vector<std::string>{"accountName", "uniqueIDs", "authenticationAllowed", "verifyPassword"}));
    EXPECT_EQ(directory.lastPassword, bytesOf("correct horse"));
    EXPECT_EQ(verify(bytesOf("wrong horse"), expected), Outcome::invalid);
}

TEST_F(TerminalLocalPasswordVerifierTest, UnusablePasswordsNeverReachTheDirectory) {
    const TerminalOSObservation expected = observed();
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"4097 bytes", Bytes(4097, 'a')},
        {"empty", Bytes{}},
        {"not UTF-8", Bytes{'a', 0xc3, 0x28}},
        {"a zero byte", Bytes{'a', 0, 'b'}},
    };
    for (const auto& [name, password] : cases) {
        SCOPED_TRACE(name);
        directory.calls.clear();
        EXPECT_EQ(verify(password, expected), Outcome::unsupported);
        EXPECT_TRUE(directory.calls.empty());
    }
    // 4,096 bytes of UTF-8 (two-byte characters) get as far as the directory.
    Bytes longest;
    for (int i = 0; i < 2048; ++i) longest.insert(longest.end(), {0xc3, 0xa9});
    directory.calls.clear();
    EXPECT_EQ(verify(longest, expected), Outcome::invalid);
    EXPECT_EQ(directory.calls.back(), "verifyPassword");
    EXPECT_EQ(directory.lastPassword.size(), 4096u);
}

TEST_F(TerminalLocalPasswordVerifierTest, DirectoryAnswersDecideTheOutcome) {
    const TerminalOSObservation expected = observed();
    struct Case {
        const char* name;
        std::function<void(lumorra::testing::ScriptedPasswordDirectory&)> arrange;
        Outcome outcome;
    };
    const std::vector<Case> cases{
        {"no account entry", [](auto& d) { d.names.clear(); }, Outcome::unsupported},
        {"another unique id", [](auto& d) { d.ids["ada"] = std::vector<std::string>{"502"}; }, Outcome::unsupported},
        {"two unique ids", [](auto& d) { d.ids["ada"] = std::vector<std::string>{"501", "501"}; }, Outcome::unsupported},
        {"no unique id", [](auto& d) { d.ids["ada"] = std::vector<std::string>{}; }, Outcome::unsupported},
        {"the record cannot be read", [](auto& d) { d.ids.clear(); }, Outcome::invalid},
        {"authentication not allowed", [](auto& d) { d.allowed = false; }, Outcome::invalid},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        lumorra::testing::ScriptedPasswordDirectory saved = directory;
        row.arrange(directory);
        EXPECT_EQ(verify(bytesOf("correct horse"), expected), row.outcome);
        directory = saved;
    }
}

TEST_F(TerminalLocalPasswordVerifierTest, ChangedConsoleOrProcessExpires) {
    const TerminalOSObservation expected = observed();
    struct Case {
        const char* name;
        std::function<void(TerminalLocalPasswordVerifierTest&)> arrange;
        std::function<TerminalOSObservation(TerminalOSObservation)> expect;
    };
    auto same = [](TerminalOSObservation o) { return o; };
    const std::vector<Case> cases{
        {"the lock changed since the challenge", [](auto& t) { t.setConsoleLocked(false); }, same},
        {"an expected lock of unknown", [](auto&) {},
         [](TerminalOSObservation o) {
             o.lock = TerminalOSLock::unknown;
             return o;
         }},
        {"another expected session",
         [](auto&) {},
         [](TerminalOSObservation o) {
             o.session = "100008";
             return o;
         }},
        {"no longer available", [](auto& t) { t.windows.session.reset(); }, same},
        {"effective user differs", [](auto& t) { t.console.effectiveUID = 0; }, same},
        {"the screen locked while checking",
         [](auto& t) {
             t.setConsoleLocked(false);
             t.directory.duringVerify = [&t] { t.setConsoleLocked(true); };
         },
         [&](TerminalOSObservation o) {
             o.lock = TerminalOSLock::unlocked;
             return o;
         }},
        {"the session went while checking",
         [](auto& t) { t.directory.duringVerify = [&t] { t.console.session.reset(); }; }, same},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        row.arrange(*this);
        EXPECT_EQ(verify(bytesOf("correct horse"), row.expect(expected)), Outcome::expired);
        setConsoleLocked(true);
        windows.session = loggedIn();
        console.effectiveUID = kUid;
        console.session = platform::SecuritySession{kSession, platform::ConsoleSessionSource::kSessionHasGraphicAccess};
        directory.duringVerify = nullptr;
    }

    // Root never verifies: its observation is never available.
    console.realUID = 0;
    console.effectiveUID = 0;
    EXPECT_FALSE(observed().available);
    directory.calls.clear();
    EXPECT_EQ(verify(bytesOf("correct horse"), expected), Outcome::expired);
    EXPECT_TRUE(directory.calls.empty());
}

TEST_F(TerminalLocalPasswordVerifierTest, OutcomeTexts) {
    for (const auto& [outcome, text] : {std::pair{Outcome::success, "success"}, std::pair{Outcome::invalid, "invalid"},
                                        std::pair{Outcome::unsupported, "unsupported"},
                                        std::pair{Outcome::expired, "expired"}}) {
        EXPECT_EQ(toWireText(outcome), text);
        EXPECT_EQ(terminalPasswordOutcomeFromWireText(text), outcome);
    }
}

}  // namespace
}  // namespace lumorra::host
