/*
 * Checks the code requirement text that a peer has to match, and the length limit on the two
 * control socket paths. The requirement tests compare whole strings, so a change in wording,
 * quoting or order fails here. The path tests build a home folder of a chosen length and look at
 * both sides of the limit.
 */
#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"
#include "LumorraRemoteMac/control/HostAppControlEndpoint.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

TEST(HostAgentPeerPolicy, RequirementNamesTheTeamAndEachIdentifierInOrder) {
    EXPECT_EQ(HostAgentPeerPolicy::requirement(HostAgentPeerPolicy::teamId, HostAgentPeerPolicy::identifiers()),
              "anchor apple generic and certificate leaf[subject.OU] = \"L7Q3M9R2XA\" and "
              "(identifier \"com.lumorra.mac\" or identifier \"node\")");
    EXPECT_EQ(HostAgentPeerPolicy::requirement("T", {"one"}),
              "anchor apple generic and certificate leaf[subject.OU] = \"T\" and (identifier \"one\")");
    EXPECT_EQ(HostAgentPeerPolicy::teamId.size(), 10u);
}

// A home whose socket path comes out at exactly `bytes` bytes.
std::filesystem::path homeFor(std::size_t bytes, std::string_view suffix) {
    // For the 40-byte agent control suffix the base is 42, so a wanted total of 103 gives 61 x's:
    // 2 + 61 + 40 = 103. The total must be at least the base, since the subtraction is unsigned.
    const std::size_t base = std::string("/h").size() + suffix.size();
    return "/h" + std::string(bytes - base, 'x');
}

TEST(HostAgentPeerPolicy, BothSocketPathsFitA103ByteAddressOrAreNone) {
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> (*path)(const std::filesystem::path&);
        std::string_view suffix;
    };
    const Case cases[] = {
        {"agent control", HostAgentPeerPolicy::socketPath, "/.lumorra/remote-host/agent-control.sock"},
        {"app control", HostAppControlEndpoint::socketPath, "/.lumorra/app-control/app-control.sock"},
    };
    for (const Case& c : cases) {
        const auto fits = c.path(homeFor(103, c.suffix));
        ASSERT_TRUE(fits) << c.name;
        EXPECT_EQ(fits->native().size(), 103u) << c.name;
        EXPECT_TRUE(fits->native().ends_with(c.suffix)) << c.name;
        // One byte more gives no path at all rather than a shortened one, which would name a
        // different socket.
        EXPECT_EQ(c.path(homeFor(104, c.suffix)), std::nullopt) << c.name;
    }
    // Counted in UTF-8 bytes, not characters: "é" is two.
    const std::string suffix = "/.lumorra/app-control/app-control.sock";
    // The slash and the two bytes of é make up the 3: 1 + 62 + 2 + 38 = 103 bytes, though just 102
    // characters.
    const std::string home = "/" + std::string(103 - suffix.size() - 3, 'x') + "é";
    ASSERT_TRUE(HostAppControlEndpoint::socketPath(home));
    EXPECT_EQ(HostAppControlEndpoint::socketPath(home)->native().size(), 103u);
    EXPECT_EQ(HostAppControlEndpoint::socketPath(home + "x"), std::nullopt);
}

}  // namespace
}  // namespace lumorra::host
