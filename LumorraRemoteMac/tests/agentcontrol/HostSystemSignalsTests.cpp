/*
 * Checks how a lock flag, a secure-input flag and a window list become the one reason for which a
 * human is needed. The first test feeds rows straight into the decision function, with no services
 * behind it. The fixture below it puts the live signals object over a scripted window server and a
 * scripted probe, alters those between calls and asks again. The fixture keeps shared pointers to
 * both fakes, so a change made in a test is what the next call reads. One helper builds the window
 * entries for both parts, and both work around a modal level of 8.
 */
#include "LumorraRemoteMac/agentcontrol/HostLiveSystemSignals.h"
#include "LumorraRemoteMac/agentcontrol/HostSystemDialogPolicy.h"

#include "LumorraPlatform/capture/WindowInfoKeys.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/input/ScriptedSecureInputProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using protocol::AgentControlReason;
using platform::PlatformDictionary;
using Windows = std::vector<PlatformDictionary>;
// Passed in as the level by the table test and given to prompts as their layer; a layer equal to
// it counts, so 8 matches and 7 does not.
constexpr std::int64_t modal = 8;

// The owner may be any platform value, so that a row can put a number where text belongs. A layer
// of nullopt leaves the key out altogether, which is a different case from a layer of the wrong
// type.
PlatformDictionary window(platform::PlatformValue owner, std::optional<platform::PlatformValue> layer) {
    PlatformDictionary entry{{std::string(platform::WindowInfoKeys::ownerName), std::move(owner)},
                             {std::string(platform::WindowInfoKeys::number), std::int64_t{1}}};
    if (layer) entry.emplace(std::string(platform::WindowInfoKeys::layer), *layer);
    return entry;
}

TEST(HostSystemDialogPolicyTest, TheFirstMatchDecides) {
    const auto prompt = window(std::string("SecurityAgent"), std::int64_t{modal});
    struct Case {
        const char* name;
        bool locked, secure;
        Windows windows;
        std::optional<AgentControlReason> reason;
    };
    // Lock outranks secure input, which outranks a window, so the first two rows carry a prompt
    // that must not decide. For a window both conditions have to hold: an exact owner name and a
    // numeric layer at or above the level. Thus coreautha at 8.0 or 1000 counts, while Finder at
    // 1000 and securityagent at 8 do not.
    const Case cases[] = {
        {"locked and secure", true, true, {prompt}, AgentControlReason::screenLocked},
        {"secure with a prompt", false, true, {prompt}, AgentControlReason::secureInput},
        {"prompt at the modal level", false, false, {prompt}, AgentControlReason::systemDialog},
        {"coreautha above it", false, false, {window(std::string("coreautha"), std::int64_t{1000})},
         AgentControlReason::systemDialog},
        {"coreautha as a real layer", false, false, {window(std::string("coreautha"), 8.0)},
         AgentControlReason::systemDialog},
        {"coreautha at 0", false, false, {window(std::string("coreautha"), std::int64_t{0})}, std::nullopt},
        {"just below", false, false, {window(std::string("coreautha"), std::int64_t{modal - 1})}, std::nullopt},
        {"other letter case", false, false, {window(std::string("securityagent"), std::int64_t{modal})}, std::nullopt},
        {"another owner at the screen-saver level", false, false, {window(std::string("Finder"), std::int64_t{1000})},
         std::nullopt},
        {"no layer", false, false, {window(std::string("SecurityAgent"), std::nullopt)}, std::nullopt},
        {"a text layer", false, false, {window(std::string("SecurityAgent"), std::string("8"))}, std::nullopt},
        {"an owner that is no text", false, false, {window(std::int64_t{5}, std::int64_t{modal})}, std::nullopt},
        {"no owner", false, false, {{{std::string(platform::WindowInfoKeys::layer), std::int64_t{modal}}}},
         std::nullopt},
        {"empty list", false, false, {}, std::nullopt},
        {"a prompt behind other windows", false, false,
         {window(std::string("Finder"), std::int64_t{0}), window(std::string("coreautha"), std::int64_t{0}), prompt},
         AgentControlReason::systemDialog},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HostSystemDialogPolicy::needsHuman(c.locked, c.secure, c.windows, modal), c.reason);
    }
    // A missing layer is below every level the system can name.
    EXPECT_EQ(HostSystemDialogPolicy::needsHuman(false, false, {window(std::string("coreautha"), std::nullopt)},
                                                 std::numeric_limits<std::int64_t>::min() + 1),
              std::nullopt);
}

class HostLiveSystemSignalsTest : public ::testing::Test {
protected:
    std::shared_ptr<lumorra::testing::ScriptedWindowServer> windows =
        std::make_shared<lumorra::testing::ScriptedWindowServer>();
    std::shared_ptr<lumorra::testing::ScriptedSecureInputProbe> probe =
        std::make_shared<lumorra::testing::ScriptedSecureInputProbe>();
    // Has to stay below the two fakes: members are initialised in the order they are declared, and
    // this one is built from both pointers.
    HostLiveSystemSignals signals{windows, probe};
};

TEST_F(HostLiveSystemSignalsTest, LockedOnlyForABooleanTrue) {
    // An integer 1 is not taken for true, and neither a missing session nor a missing key counts
    // as locked.
    const std::pair<std::optional<platform::SessionDictionary>, bool> rows[] = {
        {std::nullopt, false},
        {platform::SessionDictionary{}, false},
        {platform::SessionDictionary{{"CGSSessionScreenIsLocked", false}}, false},
        {platform::SessionDictionary{{"CGSSessionScreenIsLocked", std::int64_t{1}}}, false},
        {platform::SessionDictionary{{"CGSSessionScreenIsLocked", true}}, true},
    };
    for (const auto& [session, locked] : rows) {
        windows->session = session;
        EXPECT_EQ(signals.locked(), locked);
    }
}

TEST_F(HostLiveSystemSignalsTest, NeedsHumanReadsTheWindowListFirstEveryTime) {
    windows->session = platform::SessionDictionary{{"CGSSessionScreenIsLocked", true}};
    windows->windows = {window(std::string("coreautha"), std::int64_t{modal})};
    EXPECT_EQ(signals.needsHuman(), AgentControlReason::screenLocked);
    // The lock alone decides the answer, yet the window list was read before it and the probe was
    // asked once. Returning early on the lock would break these two expectations.
    EXPECT_EQ(windows->calls(), (std::vector<std::string>{"windowList", "sessionDictionary"}));
    EXPECT_EQ(probe->probes.load(), 1);

    // The causes are now peeled off in order of rank: without a session secure input shows
    // through, and without that the prompt, which has been in the list from the start.
    windows->session.reset();
    probe->enabled = true;
    EXPECT_EQ(signals.needsHuman(), AgentControlReason::secureInput);
    EXPECT_TRUE(signals.secureInput());
    probe->enabled = false;
    EXPECT_FALSE(signals.secureInput());
    EXPECT_EQ(signals.needsHuman(), AgentControlReason::systemDialog);

    // The level is the window server's own.
    windows->modalLevel = 9;
    // The prompt still sits at layer 8, which is below 9, so it no longer counts.
    EXPECT_EQ(signals.needsHuman(), std::nullopt);
    windows->windows.clear();
    windows->modalLevel = modal;
    EXPECT_EQ(signals.needsHuman(), std::nullopt);
    const auto calls = windows->calls();
    // One read for each of the five needsHuman calls above; the two secureInput calls add none. A
    // list kept from an earlier call would lower the count.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "windowList"), 5);
}

}  // namespace
}  // namespace lumorra::host
