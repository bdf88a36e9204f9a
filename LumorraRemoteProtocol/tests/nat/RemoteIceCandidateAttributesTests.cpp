#include "LumorraRemoteProtocol/nat/RemoteIceCandidateAttributes.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

TEST(RemoteIceCandidateAttributes, TypeIsTheTokenAfterTheFirstExactMarker) {
    const struct {
        const char* line;
        std::optional<std::string> type;
    } cases[] = {
        {"candidate:1 1 udp 2122260223 192.168.1.2 54321 typ host generation 0", "host"},
        {"candidate:1 1 udp 2122260223 192.168.1.2 54321 TYP host", std::nullopt},
        {"candidate:1 1 udp 1 1.2.3.4 1 typ", std::nullopt},
        {"candidate:1 1 udp 1 1.2.3.4 1 typ SRFLX raddr 0.0.0.0", "srflx"},
        {"candidate:1\t1 udp 1 1.2.3.4 1  typ\r\nrelay", "relay"},
        {"candidate:1 typ relay typ host", "relay"},
        {"candidate:1 xtyp relay", std::nullopt},
        {"candidate:1 typ\xe2\x80\x83prflx", "prflx"},     // U+2003 EM SPACE separates tokens
        {"candidate:1 typ\xc2\xa0host", "host"},            // so does U+00A0
        {"candidate:1 typ \xc3\x89TAT", "\xc3\xa9tat"},     // non-ASCII letters are lowered too
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteIceCandidateAttributes::type(c.line), c.type) << c.line;
}

}  // namespace
}  // namespace lumorra::protocol
