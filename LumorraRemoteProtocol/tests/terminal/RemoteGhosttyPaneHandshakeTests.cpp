#include "LumorraRemoteProtocol/terminal/RemoteGhosttyPaneHandshake.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using testing::text;
using Handshake = RemoteGhosttyPaneHandshake;

TEST(RemoteGhosttyPaneHandshake, ProbePathIsTheFixedPrefixAndTheNonce) {
    EXPECT_EQ(Handshake::probePath("8C1D0E2A-0000-4000-8000-000000000001"),
              "/tmp/.lumorra-pane-8C1D0E2A-0000-4000-8000-000000000001");
}

TEST(RemoteGhosttyPaneHandshake, ReportWrapsThePercentEncodedPath) {
    const struct {
        std::string path, encoded;
    } cases[] = {
        {"/tmp/a b;c", "/tmp/a%20b%3Bc"},
        {"/-._~!$&'()*+,=:@/AZaz09", "/-._~!$&'()*+,=:@/AZaz09"},
        {"/%#?[]\"\\^`{|}<>", "/%25%23%3F%5B%5D%22%5C%5E%60%7B%7C%7D%3C%3E"},
        {"/été/\u0085", "/%C3%A9t%C3%A9/%C2%85"},  // C1 controls are encoded, not refused
    };
    for (const auto& c : cases) {
        const auto report = Handshake::sequence(c.path);
        ASSERT_TRUE(report) << c.path;
        EXPECT_EQ(text(*report), "\x1B]7;file://localhost" + c.encoded + "\x07") << c.path;
    }
    EXPECT_TRUE(Handshake::sequence("/" + std::string(1023, 'a')));
}

TEST(RemoteGhosttyPaneHandshake, PathsThatCannotBeReportedGiveNone) {
    const std::string refused[] = {
        "", "tmp/a", "~/a", "/a\tb", "/a\nb", std::string("/a\0b", 4), "/a\x1F", "/a\x7F",
        "/" + std::string(1024, 'a'),  // 1,025 bytes
        "/\xFF", "/\xC3",              // not UTF-8
    };
    for (const auto& path : refused) EXPECT_FALSE(Handshake::sequence(path)) << path;
}

TEST(RemoteGhosttyPaneHandshake, PaneMatchNeedsExactlyOneProbe) {
    const std::map<std::string, std::string> probes = {
        {"/dev/ttys001", "/tmp/.lumorra-pane-A"},
        {"/dev/ttys002", "/tmp/.lumorra-pane-B"},
        {"/dev/ttys003", "/tmp/.lumorra-pane-B"},
    };
    EXPECT_EQ(Handshake::tty("/tmp/.lumorra-pane-A", probes), "/dev/ttys001");
    EXPECT_EQ(Handshake::tty("/tmp/.lumorra-pane-B", probes), std::nullopt);  // two ttys
    EXPECT_EQ(Handshake::tty("/tmp/.lumorra-pane-a", probes), std::nullopt);
    EXPECT_EQ(Handshake::tty("/tmp/.lumorra-pane-A/", probes), std::nullopt);
    EXPECT_EQ(Handshake::tty("", {{"/dev/ttys004", ""}}), std::nullopt);
    EXPECT_EQ(Handshake::tty(std::nullopt, probes), std::nullopt);
    EXPECT_EQ(Handshake::tty("/tmp/.lumorra-pane-A", {}), std::nullopt);
}

}  // namespace
}  // namespace lumorra::protocol
