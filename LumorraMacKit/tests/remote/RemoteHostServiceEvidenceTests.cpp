#include "LumorraMacKit/remote/RemoteHostServiceEvidence.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using E = RemoteHostServiceEvidence;

TEST(RemoteHostServiceEvidence, ParsesTheJobsOwnStateLine) {
    const std::string job = "gui/501/ai.lumorra.remote-host = {\n\tactive count = 1\n";
    struct Case {
        std::int32_t status;
        std::string output;
        E expected;
    };
    const Case cases[] = {
        {113, job + "\tstate = running\n", E::missing},
        {3, job + "\tstate = running\n", E::unknown},
        {0, job + "\tstate = waiting\n}\n", E::loaded},
        {0, job + "\tstate = running\n}\n", E::running},
        {0, job + "\tstate = running\r\n}\r\n", E::running},
        {0, job + "\tstate = running (pid 4)\n", E::loaded},
        {0, job + "\t\tstate = running\n}\n", E::unknown},
        {0, job + "\tendpoints = {\n\t\tstate = running\n\t}\n\tstate = exited\n", E::loaded},
        {0, "", E::unknown},
        {0, "\tstate = running", E::running},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.status << " " << c.output);
        EXPECT_EQ(parseRemoteHostServiceEvidence(c.status, c.output), c.expected);
    }
}

}  // namespace
}  // namespace lumorra::mackit
