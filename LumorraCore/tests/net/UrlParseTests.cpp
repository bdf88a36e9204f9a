#include "LumorraCore/net/LoopbackHost.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/net/UrlParse.h"
#include "net/UrlTarget.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumorra::core {
namespace {

struct Case {
    std::string text;
    std::optional<std::string> host;  // nothing: refused
};

// An address followed by more host text is one host name, never the address: read otherwise it would
// send a request for "127.0.0.1.example.test" to this machine, or count it as a loopback host.
const Case kCases[] = {
    {"http://127.0.0.1.example.test", std::nullopt},
    {"https://127.0.0.1.example.test/x?y=1", std::nullopt},
    {"http://[::1]x/", std::nullopt},
    {"http://10.0.0.1.nip.test:8080/", std::nullopt},
    {"http://127.0.0.1:8080/a", "127.0.0.1"},
    {"http://[::1]:9/", "::1"},
    {"https://api.example.test", "api.example.test"},
    {"wss://example.test/socket?token=t", "example.test"},
};

TEST(UrlParseTest, AnAddressFollowedByHostTextIsRefusedEverywhere) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const auto absolute = parseAbsoluteURI(c.text);
        const auto uri = parseURI(c.text);
        const auto reference = parseURIReference(c.text);
        ASSERT_EQ(absolute.has_value(), c.host.has_value());
        EXPECT_EQ(uri.has_value(), c.host.has_value());
        EXPECT_EQ(reference.has_value(), c.host.has_value());
        if (c.host) {
            EXPECT_EQ(absolute->host_address(), *c.host);
        } else {
            EXPECT_THROW(parseUrlTarget(c.text, {"http", "https", "ws", "wss"}), URLError);
            EXPECT_FALSE(isSecureOrLoopbackURL(c.text));
        }
    }
}

TEST(UrlParseTest, ReferencesWithoutAnAuthorityKeepTheirRelativePaths) {
    EXPECT_TRUE(parseURIReference("api/v1/remote"));
    EXPECT_TRUE(parseURIReference("?a=1"));
    EXPECT_TRUE(parseURI("mailto:someone@example.test"));
    EXPECT_TRUE(parseURIReference("//example.test/path"));
}

}  // namespace
}  // namespace lumorra::core
