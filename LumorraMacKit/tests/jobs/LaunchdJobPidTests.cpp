/*
 * Checks how launchctl's print text becomes one of three job states: a pid, not running, or
 * unavailable. Text for the right job without a pid line means not running, whereas a malformed
 * pid line or a foreign header means unavailable.
 */
#include "LumorraMacKit/jobs/LaunchdJobPid.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace lumorra::mackit {
namespace {

constexpr const char* kLabel = "ai.lumorra.computer-harness";

// Every text built here carries a nested pid = 7, so a reader that ignored the depth would fail
// even the case with an empty body.
std::string printWith(const std::string& body, const std::string& header = "gui/501/ai.lumorra.computer-harness = {") {
    return header + "\n\tstate = running\n" + body + "\tendpoints = {\n\t\tpid = 7\n\t}\n}\n";
}

TEST(LaunchdJobPid, TheLoadedJobStateComesFromItsOneTopLevelPidLine) {
    // 2147483647 is the largest 32-bit signed value and is accepted; one more is unavailable.
    // Blanks around the header are tolerated, but a blank after the number is not.
    const std::pair<std::string, LaunchdJobPid> cases[] = {
        {printWith(""), LaunchdJobPid::notRunning()},
        {printWith("\tpid = 42\n"), LaunchdJobPid::pid(42)},
        {printWith("\tpid = 2147483647\n"), LaunchdJobPid::pid(2147483647)},
        {printWith("\tpid = 42\n", "  gui/501/ai.lumorra.computer-harness = {\t "), LaunchdJobPid::pid(42)},
        {printWith("\tpid = 42\n\tpid = 43\n"), LaunchdJobPid::unavailable()},
        {printWith("\tpid = 12345678901\n"), LaunchdJobPid::unavailable()},
        {printWith("\tpid = 2147483648\n"), LaunchdJobPid::unavailable()},
        {printWith("\tpid = 4x\n"), LaunchdJobPid::unavailable()},
        {printWith("\tpid = 42 \n"), LaunchdJobPid::unavailable()},
        {printWith("\tpid = \n"), LaunchdJobPid::unavailable()},
        {printWith("\tpid = -1\n"), LaunchdJobPid::unavailable()},
        {printWith("\tpid = 42\n", "gui/501/ai.lumorra.other = {"), LaunchdJobPid::unavailable()},
        {printWith("\tpid = 42\n", "gui/502/ai.lumorra.computer-harness = {"), LaunchdJobPid::unavailable()},
        {"", LaunchdJobPid::unavailable()},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LaunchdJobPid::fromPrint(text, 501, kLabel), expected);
    }
}

}  // namespace
}  // namespace lumorra::mackit
