/*
 * Checks the two pure helpers around the agent's launchd job: one writes its property list, the
 * other reads the state out of launchctl's print. The list is parsed back with libplist, so values
 * are compared and not just text.
 */
#include "LumorraMacKit/network/NetworkAgentLaunchAgent.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace lumorra::mackit {
namespace {

std::string textAt(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return "<none>";
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string out(text);
    // libplist hands over an allocated copy of the string, which the caller has to free.
    std::free(text);
    return out;
}

TEST(NetworkAgentLaunchAgent, ThePropertyListHoldsTheNineKeysAndIsTheSameEachTime) {
    const std::string xml = NetworkAgentLaunchAgent::encoded("/Applications/Lumorra.app/Contents/MacOS/LumorraNative",
                                                             "/home/u/.lumorra/network/agent.stdout.log",
                                                             "/home/u/.lumorra/network/agent.stdout.log");
    // Equal input must give equal bytes, since an installed file can only be recognised as
    // unchanged if encoding is repeatable.
    EXPECT_EQ(xml, NetworkAgentLaunchAgent::encoded("/Applications/Lumorra.app/Contents/MacOS/LumorraNative",
                                                    "/home/u/.lumorra/network/agent.stdout.log",
                                                    "/home/u/.lumorra/network/agent.stdout.log"));
    plist_t parsed = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &parsed);
    ASSERT_NE(parsed, nullptr);
    // Owns the whole tree; the nodes fetched from it below are borrowed and must not be freed
    // separately.
    const std::unique_ptr<void, void (*)(plist_t)> root(parsed, plist_free);
    // Each of the nine keys is checked below, so the count also catches an extra one.
    EXPECT_EQ(plist_dict_get_size(parsed), 9u);
    EXPECT_EQ(textAt(plist_dict_get_item(parsed, "Label")), "ai.lumorra.network");
    plist_t arguments = plist_dict_get_item(parsed, "ProgramArguments");
    ASSERT_EQ(plist_array_get_size(arguments), 2u);
    EXPECT_EQ(textAt(plist_array_get_item(arguments, 0)), "/Applications/Lumorra.app/Contents/MacOS/LumorraNative");
    EXPECT_EQ(textAt(plist_array_get_item(arguments, 1)), "--network-agent");
    std::uint8_t flag = 0;
    plist_get_bool_val(plist_dict_get_item(parsed, "RunAtLoad"), &flag);
    EXPECT_EQ(flag, 1);
    plist_t keepAlive = plist_dict_get_item(parsed, "KeepAlive");
    ASSERT_EQ(plist_dict_get_size(keepAlive), 1u);
    // Set to the opposite of the expected value, so a read that leaves the flag untouched fails.
    flag = 1;
    plist_get_bool_val(plist_dict_get_item(keepAlive, "SuccessfulExit"), &flag);
    // With SuccessfulExit false, launchd restarts the agent after a failed exit but leaves it
    // stopped after a clean one.
    EXPECT_EQ(flag, 0);
    std::uint64_t throttle = 0;
    plist_get_uint_val(plist_dict_get_item(parsed, "ThrottleInterval"), &throttle);
    EXPECT_EQ(throttle, 10u);
    EXPECT_EQ(textAt(plist_dict_get_item(parsed, "LimitLoadToSessionType")), "Aqua");
    EXPECT_EQ(textAt(plist_dict_get_item(parsed, "ProcessType")), "Interactive");
    EXPECT_EQ(textAt(plist_dict_get_item(parsed, "StandardOutPath")), "/home/u/.lumorra/network/agent.stdout.log");
    EXPECT_EQ(textAt(plist_dict_get_item(parsed, "StandardErrorPath")), "/home/u/.lumorra/network/agent.stdout.log");
}

TEST(NetworkAgentLaunchAgent, LaunchdStateReadsThePrint) {
    struct Case {
        std::optional<std::string> output;
        bool loaded, running;
    };
    // Any non-empty output means loaded. Running needs a line that is exactly "state = running"
    // once the space around it is trimmed, so "not running" and "running now" both fail.
    const std::vector<Case> cases = {
        {std::nullopt, false, false},
        {"", false, false},
        {"gui/501/ai.lumorra.network = {\n\tstate = running\n}\n", true, true},
        {"gui/501/ai.lumorra.network = {\n\tstate = not running\n}\n", true, false},
        {"  state = running  ", true, true},
        {"\tstate = running now\n", true, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto state = NetworkAgentLaunchAgent::launchdState(cases[i].output);
        EXPECT_EQ(state.loaded, cases[i].loaded) << "case " << i;
        EXPECT_EQ(state.running, cases[i].running) << "case " << i;
    }
}

}  // namespace
}  // namespace lumorra::mackit
